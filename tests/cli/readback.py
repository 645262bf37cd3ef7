#!/usr/bin/env python3
"""Exports fixtures with marlow-cli and reads the output back with Python's csv module: every
field must come back as the text marlow-cli shows for it (its page command), quotes included."""
import csv
import os
import subprocess
import sys
import tempfile

CLI = sys.argv[1]

FIXTURES = {
    "quotes.csv": 'id,text,note\n'
                  '1,"p""q",plain\n'
                  '2,"say ""hi""",x\n'
                  '3,"a,b",""\n'
                  '4,"x"y,"ends with ""\n'
                  '5,"""",lone\n',
    "header.csv": 'a"b,"c""d",e\n1,2,3\n',
    "crlf.csv": 'k,v\r\n"1","two ""2"""\r\n3,\r\n',
}


def run(*args):
    return subprocess.run([CLI, *args], check=True, capture_output=True).stdout


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for name, content in FIXTURES.items():
            source = os.path.join(folder, name)
            with open(source, "w", newline="", encoding="utf-8") as f:
                f.write(content)
            target = os.path.join(folder, "out_" + name)
            run("export", source, target, "--quiet")
            shown = [line.split("\t") for line in
                     run("page", source, "--header").decode("utf-8").split("\r\n")[:-1]]
            with open(target, newline="", encoding="utf-8") as f:
                read = list(csv.reader(f))
            if read != shown:
                failures += 1
                print(f"{name}: read back {read!r}\n  shown   {shown!r}")
    print(f"{len(FIXTURES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
