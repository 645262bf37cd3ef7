#!/usr/bin/env python3
"""Writes sample.csv: a few hundred made-up orders with quoted fields and non-ASCII text.

The output is the same on every run, so the committed file can be checked against it.
"""
import os
import random

FIRST = ["Anna", "Zoë", "José", "Björn", "Łukasz", "Chloé", "Søren", "Ines", "Mateo", "Aiko",
         "Дмитрий", "Ana", "李", "Fatma", "Ólafur", "Noémie", "Jürgen", "María", "Kenji", "Priya"]
LAST = ["Müller", "Ødegaard", "Núñez", "Sjöberg", "Wiśniewski", "Lefèvre", "Kierkegaard",
        "García", "Rossi", "Tanaka", "Иванов", "Јовановић", "雷", "Yılmaz", "Guðmundsson",
        "Dubois", "Schröder", "Peña", "Sato", "Iyer"]
CITIES = [("Zürich", "Switzerland"), ("São Paulo", "Brazil"), ("Kraków", "Poland"),
          ("東京", "Japan"), ("Москва", "Russia"), ("Reykjavík", "Iceland"),
          ("Malmö", "Sweden"), ("Köln", "Germany"), ("Montréal", "Canada"), ("İstanbul", "Türkiye"),
          ("Paris", "France"), ("Lisboa", "Portugal"), ("Bengaluru", "India"), ("København", "Denmark")]
NOTES = ["", "gift wrap, please", "paid – thank you", "call before delivery", "fragile; handle with care",
         "délai: 3 jours", "leave at the door, side entrance", "配達時間: 午前", "express",
         "returned, refunded", "repeat order ✓"]
PRODUCTS = ["Notebook A5", "Fountain pen", "Desk lamp", "Café au lait mug", "Paper clips (100)",
            "Ruler 30 cm", "Stapler", "Tea, green — 250 g", "Backpack", "Umbrella"]


def field(text):
    """Quotes a field that holds a comma, a quote-free text either way."""
    return f'"{text}"' if "," in text or " " in text else text


def main():
    rng = random.Random(7)
    lines = ["Id,Customer,City,Country,Product,Quantity,Amount,OrderDate,Note"]
    for order in range(1, 301):
        first, last = rng.choice(FIRST), rng.choice(LAST)
        customer = f"{last}, {first}" if rng.random() < 0.5 else f"{first} {last}"
        city, country = rng.choice(CITIES)
        quantity = rng.randint(1, 12)
        amount = quantity * rng.randint(150, 9000) / 100
        date = f"2024-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"
        lines.append(",".join([str(order), field(customer), field(city), field(country),
                               field(rng.choice(PRODUCTS)), str(quantity), f"{amount:.2f}", date,
                               field(rng.choice(NOTES))]))
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.csv")
    with open(target, "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
