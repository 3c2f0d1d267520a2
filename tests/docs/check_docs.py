#!/usr/bin/env python3
"""The reference lists every error number and gateway setting that the code has, and no other."""
import re
import sys

root = sys.argv[1]
reference = open(f"{root}/docs/reference.md").read()
errors = open(f"{root}/src/base/gateway_error.h").read() + open(f"{root}/src/db/db.h").read()
settings = open(f"{root}/src/gateway/settings.cc").read()

code_numbers = set(re.findall(r"kErr\w+ = (\d+)", errors))
table = reference.split("## Error numbers", 1)[1].split("\n## ", 1)[0]
doc_numbers = set(re.findall(r"^\| (\d+) \|", table, re.M))
keys = set(re.findall(r'\{"([A-Z]+)", &s\.', settings))
missing_keys = {k for k in keys if f"`{k}`" not in reference}

failed = not code_numbers or not keys
for label, values in (("undocumented error numbers", code_numbers - doc_numbers),
                      ("documented numbers the code lacks", doc_numbers - code_numbers),
                      ("undocumented settings keys", missing_keys)):
    if values:
        print(f"{label}: {sorted(values)}")
        failed = True
sys.exit(1 if failed else 0)
