#!/usr/bin/python3
"""The JSON and CSV answers of the real gateway, read back by Python's json
and csv modules and compared with the rows sqlite3 gives for the statement.
    answer_check.py VELTRO DATA_ROOT WORK_FOLDER"""

import csv
import io
import json
import os
import sqlite3
import subprocess
import sys

VELTRO, DATA, WORK = sys.argv[1:4]
DB_DIR = os.path.join(DATA, "typed")
DB = os.path.join(DB_DIR, "typed.MDB")
SQL = "SELECT * FROM t ORDER BY k"
runs = 0


def make_database(tabular):
    os.makedirs(os.path.join(DB_DIR, "sql"), exist_ok=True)
    with open(os.path.join(DB_DIR, "typed.ini"), "w") as f:
        f.write("DBName=Typed\nStatus=Online\nPublicAccess=1\nTabularReportAllowed=%d\n"
                "RecordAddAllowed=1\nRecordEditAllowed=0\nRecordDeleteAllowed=1\n" % tabular)
    with open(os.path.join(DB_DIR, "sql", "all.sql"), "w") as f:
        f.write("QUERYTYPE=IMMEDIATEQUERY\r\nQUERYTITLE=All rows, \"typed\"\r\nSQL=%s\r\n" % SQL)
    if os.path.exists(DB):
        return
    db = sqlite3.connect(DB)
    db.execute("CREATE TABLE t(k INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, d DATE,"
               " b BOOLEAN, n NUMERIC, v VARCHAR(40), a, c CURRENCY, y YESNO)")
    texts = ['plain', 'with "quotes"', 'a, b, c', 'line\r\nbreak\nand\rreturns', 'Ærøskøbing ñ 日本',
             '', ' blanks ', 'tab\there', '\\back\\slash', 'ctl\x01\x1f', '"', ',']
    for k, s in enumerate(texts):
        db.execute("INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                   (k, [0, -1, 2**62, None][k % 4], [0.1, -2.5e-7, 1e300, None, 3.0][k % 5], s,
                    ["2024-02-29", None, "1999-12-31 23:59:59"][k % 3], [1, 0, None][k % 3],
                    [12.5, 7, None][k % 3], [None, "v%d" % k][k % 2],
                    [5, "x, \"y\"", 2.5, None][k % 4], [19.99, None][k % 2], [0, 1][k % 2]))
    db.execute("INSERT INTO t(k) VALUES(99)")
    db.execute("CREATE TABLE WWWSecurity (TableName TEXT, RecID TEXT, RecReadPublic TEXT,"
               " PrivateRecReadList TEXT, RecWritePublic TEXT, PrivateRecWriteList TEXT)")
    db.execute("INSERT INTO WWWSecurity VALUES ('t','NEW','Yes',NULL,'Yes',NULL)")
    db.commit()
    db.close()


def run(fields, accept=None):
    """The gateway's answer: (status line or "", headers, body)."""
    global runs
    runs += 1
    folder = os.path.join(WORK, "run%d" % runs)
    os.makedirs(folder)
    out = os.path.join(folder, "out")
    text = ("[CGI]\r\nRequest Method=POST\r\nServer Software=test\r\n\r\n[System]\r\n"
            "GMT Offset=0\r\nOutput File=%s\r\n" % out)
    if accept:
        text += "\r\n[Accept]\r\n" + "".join("%s=%s\r\n" % a for a in accept)
    text += "\r\n[Form Literal]\r\n"
    merged = {"ACTION": "SubmitExternalQuery", "DBPATH": "", "DBTYPE": "ACCESS",
              "DBNAME": "typed"}
    merged.update(fields)
    for name, value in merged.items():
        text += "%s=%s\r\n" % (name, value)
    path = os.path.join(folder, "request.ini")
    with open(path, "w") as f:
        f.write(text)
    subprocess.run([VELTRO, path], check=True)
    with open(out, "rb") as f:
        raw = f.read()
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    status = lines[0] if lines[0].startswith("HTTP/") else ""
    headers = dict(l.split(": ", 1) for l in lines[1 if status else 0:])
    return status, headers, body


QUERY = {"DBACTION": "Query", "FIELDS0": "*", "FROM0": "t", "ORDERBY0": "k",
         "QUERYNAME": "Typed rows/../x", "VELTROANSWER": "json"}


def expected():
    db = sqlite3.connect(DB)
    rows = [list(r) for r in db.execute(SQL)]
    db.close()
    return rows


def check(condition, what):
    if not condition:
        sys.exit("FAILED: " + what)


def same_csv_cell(text, v):
    if isinstance(v, float):
        return float(text) == v
    return text == ("" if v is None else str(v))


def main():
    make_database(1)
    want = expected()

    status, headers, body = run(QUERY)
    check(headers["Content-type"] == "application/json; charset=utf-8", "JSON content type")
    answer = json.loads(body.decode("utf-8"))
    check(answer["rows"] == want, "JSON rows equal sqlite3's: %r" % answer["rows"])
    for got, row in zip(answer["rows"], want):
        check(all(type(got[i]) in (bool, type(None)) for i in (5, 10)), "Yes/No as true/false")
        check(all(isinstance(g, str) == isinstance(w, str) for g, w in zip(got, row)), "types")
    check(answer["records"] == len(want) and answer["paging"] is None, "count, no paging")
    check(answer["database"] == "Typed" and answer["query"] == "Typed rows/../x", "names")
    check([c["name"] for c in answer["columns"]] == list("kirsdbnvacy"), "column names")
    check([c["type"] for c in answer["columns"]] ==
          ["INTEGER", "INTEGER", "REAL", "TEXT", "DATE", "BOOLEAN", "NUMERIC", "VARCHAR(40)", "",
           "CURRENCY", "YESNO"], "declared types: %r" % answer["columns"])

    status, headers, body = run(dict(QUERY, VELTROANSWER="csv"))
    check(headers["Content-type"] == "text/csv; charset=utf-8", "CSV content type")
    check(headers["Content-Disposition"] == 'attachment; filename="Typed_rows_.._x.csv"',
          "file name: " + headers["Content-Disposition"])
    check(body.endswith(b"\r\n") and body.count(b"\r\n") >= len(want) + 1, "CR LF")
    rows = list(csv.reader(io.StringIO(body.decode("utf-8"), newline="")))
    check(rows[0] == list("kirsdbnvacy"), "CSV header row")
    got = rows[1:]
    check(len(got) == len(want), "CSV row count")
    for g, w in zip(got, want):
        check(len(g) == len(w) and all(map(same_csv_cell, g, w)), "CSV row %r vs %r" % (g, w))

    # Paging: the next fields lead through the whole result, two rows a page.
    fields = dict(QUERY, STARTREC="1", MAXREC="2")
    seen, pages = [], 0
    while fields is not None:
        answer = json.loads(run(fields)[2])
        seen += answer["rows"]
        pages += 1
        check(answer["records"] == len(want), "paged count")
        check((answer["paging"]["previous"] is None) == (pages == 1), "previous on later pages")
        if pages == 2:
            back = json.loads(run(answer["paging"]["previous"])[2])
            check(back["rows"] == want[:2], "previous leads back")
        fields = answer["paging"]["next"]
        check(fields is None or "UID" not in fields, "no sign-on in the fields")
    check(seen == want and pages == (len(want) + 1) // 2, "pages cover the result")

    # The stored query that runs at once answers the same rows.
    answer = json.loads(run({"ACTION": "GetQueryForm", "QUERYNAME": "all.sql",
                             "VELTROANSWER": "json"})[2])
    check(answer["rows"] == want and answer["query"] == 'All rows, "typed"', "stored query")

    # Negotiation on the Accept section; the form field wins over it.
    plain = {k: v for k, v in QUERY.items() if k != "VELTROANSWER"}
    for accept, kind in [([("application/json", "Yes")], "json"),
                         ([("text/csv", "Yes"), ("text/html", "q=0.5")], "csv"),
                         ([("text/html", "Yes"), ("application/json", "q=0.9")], "html"),
                         ([("*/*", "Yes")], "html"),
                         ([("application/json", "q=0")], "html"),
                         (None, "html")]:
        content = run(plain, accept)[1]["Content-type"]
        check(content.startswith({"json": "application/json", "csv": "text/csv",
                                  "html": "text/html"}[kind]), "Accept %r" % accept)
    check(run(dict(plain, VELTROANSWER="html"), [("application/json", "Yes")])[1]
          ["Content-type"] == "text/html", "field over Accept")

    # Record actions item by item, each with its rights.
    answer = json.loads(run({"DBACTION": "AddDBRecord", "TABLENAME0": "t", "t.k": "200",
                             "t.s": "new", "VELTROANSWER": "json"})[2])
    check(answer["items"] == [{"table": "t", "result": "added", "message": None}] and
          answer["changed"] == 1, "add: %r" % answer)
    answer = json.loads(run({"DBACTION": "EditDBRecord", "KEYFIELD0": "t.k", "KEYVALUE0": "200",
                             "VELTROANSWER": "json"})[2])
    check(answer["items"][0]["result"] == "refused" and
          answer["items"][0]["message"] == "Editing records is not allowed for database: Typed.",
          "edit refused: %r" % answer)
    answer = json.loads(run({"DBACTION": "DeleteDBRecord", "KEYFIELD0": "t.k", "KEYVALUE0": "200",
                             "KEYFIELD1": "t.k", "KEYVALUE1": "201", "VELTROANSWER": "json"})[2])
    check([i["result"] for i in answer["items"]] == ["deleted", "refused"] and
          answer["changed"] == 1, "delete: %r" % answer)

    # Errors: the error page's status, in the format asked for.
    status, headers, body = run({"DBACTION": "Bogus", "VELTROANSWER": "json"})
    check(status == "HTTP/1.0 500 Internal Error", "error status line")
    check(json.loads(body) == {"error": {"number": 9012, "status": 500, "description":
                                         "The DBACTION parameter for the submitted form was "
                                         "either invalid or missing."}}, "9012: %r" % body)
    status, headers, body = run(dict(plain, FIELDS0="nosuch"), [("text/csv", "Yes")])
    rows = list(csv.reader(io.StringIO(body.decode("utf-8"), newline="")))
    check(status.startswith("HTTP/1.0 500") and rows[0] == ["number", "description", "status"]
          and rows[1][0].isdigit() and "nosuch" in rows[1][1] and rows[1][2] == "500",
          "engine error as CSV: %r" % rows)

    # Rights: no tabular reports, no JSON either.
    make_database(0)
    status, headers, body = run(QUERY)
    answer = json.loads(body)
    check(headers.get("Status") == "403 Forbidden" and answer["error"]["status"] == 403 and
          "disabled" in answer["error"]["description"], "refusal: %r" % answer)
    print("ok: %d runs" % runs)


main()
