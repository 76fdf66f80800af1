#!/usr/bin/python3
"""Checks nuvctl's --json output against doc/nuvctl-output.schema.json.

    check_json_schema.py SCHEMA NAME=FILE...

Each FILE holds what one nuvctl command printed: one JSON document, or one per line (watch).
Every document must be valid against the definition NAME of the schema and against the
schema as a whole. Prints one line per problem; the exit status is 0 when there is none.
"""
import json
import sys

import jsonschema


def main(argv):
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    whole = validator_class(schema)
    problems = 0
    for arg in argv[2:]:
        name, _, path = arg.partition("=")
        if name not in schema["$defs"]:
            print(f"{path}: the schema has no definition {name}")
            problems += 1
            continue
        one = dict(schema)
        one.pop("anyOf")
        one["$ref"] = "#/$defs/" + name
        single = validator_class(one)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        try:
            docs = [json.loads(text)]
        except json.JSONDecodeError:
            docs = [json.loads(line) for line in text.splitlines() if line.strip()]
        if not docs:
            print(f"{path} ({name}): no JSON document")
            problems += 1
        for doc in docs:
            for v, what in ((single, name), (whole, "the schema")):
                for error in v.iter_errors(doc):
                    where = "/".join(str(p) for p in error.absolute_path)
                    print(f"{path} ({name}): not valid against {what} at /{where}: {error.message}")
                    problems += 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
