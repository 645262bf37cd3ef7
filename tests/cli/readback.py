#!/usr/bin/env python3
"""Exports fixtures with marlow-cli and reads the output back with Python's csv module.

Under the default rules every field must come back as the text marlow-cli shows for it (its page
command), quotes included. Under standard quoting (--rfc4180) every field must come back as the
csv module reads it from the source itself, in the shape the export gives every record: missing
fields empty, surplus fields joined by the separator into the last column, the header alike."""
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

# Read with --rfc4180. Python reads a lone CR outside quotes as a line end and a separator that
# ends a record as the start of an empty field, where the mode reads neither: the fixtures hold
# neither, as they would make the two differ by design rather than by fault.
STANDARD_FIXTURES = {
    "breaks.csv": 'id,text,n\n1,"one\ntwo",a\n2,"x\n\ny,z",b\n3,plain,c\n',
    "doubled.csv": 'id,text\n1,"say ""hi"""\n2,""""\n3,"a""\nb"\n',
    "crlf-inside.csv": 'id,text\r\n1,"cr\r\nlf"\r\n2,x\r\n',
    "empty.csv": 'a,b,c\n"",x,""\n,"",""\n',
    "after-quote.csv": 'a,b\n"x"tail,1\nab"cd,2\n"q" r ,"3"""4\n',
    "end-quote.csv": 'a,b\n1,"x"\n2,"y"""',
    "unclosed.csv": 'a,b\n1,"open\n2,z\n3,""w',
    "ragged.csv": 'a,b,c\n1,2,3,4\n5,"6,7",8,"9\n0"\n1\n\n2,3\n',
    "header-breaks.csv": '"na\nme","q""t",plain\n1,2,3\n',
}


def run(*args):
    return subprocess.run([CLI, *args], check=True, capture_output=True).stdout


def read_csv(name):
    with open(name, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def shaped(records):
    """The records as the export gives them: as many fields as the header has."""
    width = len(records[0])
    rows = []
    for record in records:
        if len(record) > width:
            record = record[:width - 1] + [",".join(record[width - 1:])]
        rows.append(record + [""] * (width - len(record)))
    return rows


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        def write(name, content):
            source = os.path.join(folder, name)
            with open(source, "w", newline="", encoding="utf-8") as f:
                f.write(content)
            return source, os.path.join(folder, "out_" + name)

        for name, content in FIXTURES.items():
            source, target = write(name, content)
            run("export", source, target, "--quiet")
            shown = [line.split("\t") for line in
                     run("page", source, "--header").decode("utf-8").split("\r\n")[:-1]]
            read = read_csv(target)
            if read != shown:
                failures += 1
                print(f"{name}: read back {read!r}\n  shown   {shown!r}")
        for name, content in STANDARD_FIXTURES.items():
            source, target = write(name, content)
            expected = shaped(read_csv(source))
            for threads in ("1", "7"):
                run("export", source, target, "--quiet", "--rfc4180", "--threads", threads)
                read = read_csv(target)
                if read != expected:
                    failures += 1
                    print(f"{name}, {threads} threads: read back {read!r}\n"
                          f"  expected {expected!r}")
    cases = len(FIXTURES) + 2 * len(STANDARD_FIXTURES)
    print(f"{cases - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
