#!/usr/bin/python3
"""A small S3 fake for host tests: path-style buckets as directories below ROOT, objects as
files, enough of the object API for restic (bucket location, head, get with ranges, put with
streamed aws-chunked bodies, delete, list v1 and v2). Signatures are not checked.
Usage: s3_fake.py PORT ROOT"""
import datetime
import email.utils
import hashlib
import http.server
import os
import sys
import urllib.parse
from xml.sax.saxutils import escape

ROOT = sys.argv[2]
NS = 'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"'


class S3(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def split(self):
        url = urllib.parse.urlsplit(self.path)
        parts = urllib.parse.unquote(url.path).lstrip("/").split("/", 1)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        return parts[0], (parts[1] if len(parts) > 1 else ""), query

    def object_path(self, bucket, key):
        path = os.path.normpath(os.path.join(ROOT, bucket, key))
        if not path.startswith(os.path.join(ROOT, bucket) + "/"):
            raise ValueError("key outside the bucket")
        return path

    def answer(self, status, body=b"", headers=None, head=False):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if body and "Content-Type" not in (headers or {}):
            self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def error(self, status, code, head=False):
        body = f'<?xml version="1.0" encoding="UTF-8"?><Error><Code>{code}</Code><Message>{code}</Message></Error>'
        self.answer(status, b"" if head else body.encode(), head=head)

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length) if length else b""
        if self.headers.get("x-amz-content-sha256", "").startswith("STREAMING-"):
            out, rest = b"", data
            while rest:
                line, rest = rest.split(b"\r\n", 1)
                size = int(line.split(b";")[0], 16)
                out, rest = out + rest[:size], rest[size + 2:]
                if size == 0:
                    break
            data = out
        return data

    def do_HEAD(self):
        self.do_GET(head=True)

    def do_GET(self, head=False):
        bucket, key, query = self.split()
        bucket_dir = os.path.join(ROOT, bucket)
        if not os.path.isdir(bucket_dir):
            return self.error(404, "NoSuchBucket", head)
        if not key:
            if "location" in query:
                return self.answer(200, f'<?xml version="1.0" encoding="UTF-8"?><LocationConstraint {NS}></LocationConstraint>'.encode())
            if head:
                return self.answer(200, head=True)
            return self.list(bucket, bucket_dir, query)
        path = self.object_path(bucket, key)
        if not os.path.isfile(path):
            return self.error(404, "NoSuchKey", head)
        with open(path, "rb") as f:
            data = f.read()
        headers = {
            "ETag": '"' + hashlib.md5(data).hexdigest() + '"',
            "Last-Modified": email.utils.formatdate(os.path.getmtime(path), usegmt=True),
            "Content-Type": "application/octet-stream",
            "Accept-Ranges": "bytes",
        }
        wanted = self.headers.get("Range")
        if wanted and wanted.startswith("bytes=") and not head:
            first, _, last = wanted[6:].partition("-")
            start = int(first) if first else len(data) - int(last)
            end = int(last) if first and last else len(data) - 1
            headers["Content-Range"] = f"bytes {start}-{end}/{len(data)}"
            return self.answer(206, data[start:end + 1], headers)
        if head:
            self.send_response(200)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            return
        self.answer(200, data, headers)

    def list(self, bucket, bucket_dir, query):
        prefix = query.get("prefix", [""])[0]
        delimiter = query.get("delimiter", [""])[0]
        keys, prefixes = [], set()
        for dirpath, _, files in os.walk(bucket_dir):
            for name in files:
                key = os.path.relpath(os.path.join(dirpath, name), bucket_dir)
                if not key.startswith(prefix):
                    continue
                rest = key[len(prefix):]
                if delimiter and delimiter in rest:
                    prefixes.add(prefix + rest.split(delimiter, 1)[0] + delimiter)
                else:
                    keys.append(key)
        contents = ""
        for key in sorted(keys):
            path = os.path.join(bucket_dir, key)
            modified = datetime.datetime.fromtimestamp(os.path.getmtime(path), datetime.timezone.utc)
            contents += (f"<Contents><Key>{escape(key)}</Key>"
                         f"<LastModified>{modified.strftime('%Y-%m-%dT%H:%M:%S.000Z')}</LastModified>"
                         f'<ETag>"0"</ETag><Size>{os.path.getsize(path)}</Size>'
                         "<StorageClass>STANDARD</StorageClass></Contents>")
        for p in sorted(prefixes):
            contents += f"<CommonPrefixes><Prefix>{escape(p)}</Prefix></CommonPrefixes>"
        body = (f'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult {NS}><Name>{bucket}</Name>'
                f"<Prefix>{escape(prefix)}</Prefix><KeyCount>{len(keys) + len(prefixes)}</KeyCount>"
                f"<MaxKeys>1000</MaxKeys><IsTruncated>false</IsTruncated>{contents}</ListBucketResult>")
        self.answer(200, body.encode())

    def do_PUT(self):
        bucket, key, _ = self.split()
        data = self.read_body()
        if not key:
            os.makedirs(os.path.join(ROOT, bucket), exist_ok=True)
            return self.answer(200)
        if not os.path.isdir(os.path.join(ROOT, bucket)):
            return self.error(404, "NoSuchBucket")
        path = self.object_path(bucket, key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.replace(path + ".part", path)
        self.answer(200, headers={"ETag": '"' + hashlib.md5(data).hexdigest() + '"'})

    def do_DELETE(self):
        bucket, key, _ = self.split()
        if key:
            try:
                os.remove(self.object_path(bucket, key))
            except FileNotFoundError:
                pass
        self.answer(204)


http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), S3).serve_forever()
