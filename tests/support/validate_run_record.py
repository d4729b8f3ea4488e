#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Validates run records against docs/run-record.schema.json.

usage: validate_run_record.py SCHEMA RECORD...   (RECORD "-" reads standard input)
Prints one line per fault and exits 1 when any record is not valid JSON or
breaks the schema; exits 0 silently otherwise.
"""
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    faults = 0
    for path in argv[2:]:
        try:
            if path == "-":
                record = json.load(sys.stdin)
            else:
                with open(path, encoding="utf-8") as f:
                    record = json.load(f)
        except (OSError, ValueError) as error:
            print(f"{path}: not a JSON document: {error}")
            faults += 1
            continue
        for error in validator.iter_errors(record):
            where = "/".join(str(part) for part in error.absolute_path) or "(root)"
            print(f"{path}: {where}: {error.message}")
            faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
