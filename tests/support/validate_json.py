#!/usr/bin/env python3
"""Checks every line of standard input, one JSON object each, against the
schema named as the first argument; prints each fault and exits 1 on any."""
import json
import sys

import jsonschema

with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
validator = jsonschema.Draft202012Validator(schema)
faults = 0
lines = 0
for number, line in enumerate(sys.stdin, 1):
    if not line.strip():
        continue
    lines += 1
    try:
        instance = json.loads(line)
    except json.JSONDecodeError as e:
        print(f"line {number}: not JSON: {e}")
        faults += 1
        continue
    for error in validator.iter_errors(instance):
        print(f"line {number}: {'/'.join(map(str, error.path))}: {error.message}")
        faults += 1
if lines == 0:
    print("no JSON lines")
    faults += 1
sys.exit(1 if faults else 0)
