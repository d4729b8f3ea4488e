#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Validates run records against docs/run-record.schema.json.

usage: validate_run_record.py [--as-consumer] SCHEMA RECORD...   (RECORD "-" reads standard input)
Prints one line per fault and exits 1 when any record is not valid JSON or
breaks the schema; exits 0 silently otherwise. The schema accepts fields it
does not describe, so that its consumers keep working as fields are added;
the program's own records are held to more: every field they carry must be
one the schema describes, unless --as-consumer asks for the schema alone.
"""
import json
import sys

import jsonschema


def described_only(schema):
    """A copy of `schema` in which every object with properties forbids others."""
    if isinstance(schema, list):
        return [described_only(part) for part in schema]
    if not isinstance(schema, dict):
        return schema
    strict = {key: described_only(value) for key, value in schema.items()}
    if "properties" in schema:
        strict["additionalProperties"] = False
    return strict


def main(argv):
    as_consumer = len(argv) > 1 and argv[1] == "--as-consumer"
    if as_consumer:
        argv = argv[:1] + argv[2:]
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validators = [jsonschema.Draft202012Validator(schema)]
    if not as_consumer:
        validators.append(jsonschema.Draft202012Validator(described_only(schema)))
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
        seen = set()
        for validator in validators:
            for error in validator.iter_errors(record):
                where = "/".join(str(part) for part in error.absolute_path) or "(root)"
                line = f"{path}: {where}: {error.message}"
                if line not in seen:
                    seen.add(line)
                    print(line)
                    faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
