"""Multipart batches for the fake services, read and written with Python's
own MIME implementation (the email package), so that the plug-in's batch
bodies meet a real parser.

  parse_batch(content_type, body) -> [BatchPart]   a multipart/mixed request
      body split into its parts; each part's embedded HTTP request parsed
      into method, target, version, headers and body. Change sets (nested
      multipart parts) are flattened in order.
  parse_batch_groups(content_type, body) -> [(is_changeset, [BatchPart])]
      the same, with each change set's parts kept together.
  write_batch_answer(parts, boundary, line_end="\r\n") -> bytes
      a multipart/mixed answer: parts are (part_headers, status, reason,
      headers, body) with headers as lists of pairs, or a RawPart (a nested
      multipart part, such as a change set's answer: see changeset_part).

Run as a script (python3 multipart.py BOUNDARY < body) it prints the parts
of the body as JSON, for the plug-in's unit tests.
"""
import base64
import email.parser
import email.policy
import json
import sys


class BatchPart:
    def __init__(self, part_headers, request_line, headers, body):
        self.part_headers = part_headers          # [(name, value)] in order
        self.request_line = request_line          # "GET /x HTTP/1.1" as sent
        words = request_line.split(" ")
        self.method = words[0] if words else ""
        self.target = words[1] if len(words) > 1 else ""
        self.version = words[2] if len(words) > 2 else ""
        self.headers = headers                    # of the embedded request
        self.body = body                          # bytes

    def part_header(self, name, default=None):
        return _find(self.part_headers, name, default)

    def header(self, name, default=None):
        return _find(self.headers, name, default)

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def __repr__(self):
        return "<BatchPart %s>" % self.request_line


def _find(headers, name, default):
    low = name.lower()
    return next((v for k, v in headers if k.lower() == low), default)


def _split_http(payload):
    """Request (or status) line, headers and body of an embedded message."""
    head_end = -1
    for sep in (b"\r\n\r\n", b"\n\n"):
        i = payload.find(sep)
        if i >= 0 and (head_end < 0 or i < head_end):
            head_end, sep_len = i, len(sep)
    head, body = (payload, b"") if head_end < 0 else (payload[:head_end], payload[head_end + sep_len:])
    first, _, rest = head.partition(b"\n")
    headers = email.parser.BytesHeaderParser(policy=email.policy.compat32).parsebytes(rest + b"\n\n")
    return first.rstrip(b"\r").decode("utf-8", "surrogateescape"), list(headers.items()), body


def _parts(message):
    for part in message.get_payload():
        if part.is_multipart():
            yield from _parts(part)
        else:
            yield part


def _batch_part(part):
    payload = part.get_payload(decode=True) or b""
    line, headers, content = _split_http(payload)
    return BatchPart(list(part.items()), line, headers, content)


def _message(content_type, body):
    head = b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n"
    message = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(head + body)
    if not message.is_multipart() or message.defects:
        raise ValueError("not a multipart body: %r" % (message.defects,))
    return message


def parse_batch_groups(content_type, body):
    """The top-level parts of a batch request body: (False, [part]) for a
    request, (True, [parts]) for a change set."""
    out = []
    for part in _message(content_type, body).get_payload():
        if part.is_multipart():
            out.append((True, [_batch_part(p) for p in _parts(part)]))
        else:
            out.append((False, [_batch_part(part)]))
    return out


class RawPart:
    """A part written as its headers, an empty line and its content."""

    def __init__(self, part_headers, content):
        self.part_headers = part_headers
        self.content = content


def changeset_part(parts, boundary, line_end="\r\n"):
    """A change set's answer as one part of the batch answer."""
    return RawPart([("Content-Type", "multipart/mixed; boundary=%s" % boundary)],
                   write_batch_answer(parts, boundary, line_end))


def parse_batch(content_type, body):
    """The parts of a multipart batch request body, as the email package
    reads it. Raises ValueError when the body is no multipart body."""
    head = b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n"
    message = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(head + body)
    if not message.is_multipart() or message.defects:
        raise ValueError("not a multipart body: %r" % (message.defects,))
    out = []
    for part in _parts(message):
        payload = part.get_payload(decode=True) or b""
        line, headers, content = _split_http(payload)
        out.append(BatchPart(list(part.items()), line, headers, content))
    return out


def write_batch_answer(parts, boundary, line_end="\r\n"):
    """A multipart answer body; each part is (part_headers, status, reason,
    headers, body)."""
    eol = line_end.encode()
    out = b""
    for item in parts:
        out += b"--" + boundary.encode() + eol
        if isinstance(item, RawPart):
            out += b"".join(("%s: %s" % (k, v)).encode() + eol for k, v in item.part_headers) + eol
            out += item.content
            continue
        part_headers, status, reason, headers, body = item
        out += b"".join(("%s: %s" % (k, v)).encode() + eol for k, v in part_headers) + eol
        out += ("HTTP/1.1 %d %s" % (status, reason)).encode() + eol
        out += b"".join(("%s: %s" % (k, v)).encode() + eol for k, v in headers) + eol
        out += (body.encode("utf-8") if isinstance(body, str) else body) + eol
    return out + b"--" + boundary.encode() + b"--" + eol


def main(argv):
    boundary = argv[1]
    parts = parse_batch('multipart/mixed; boundary="%s"' % boundary, sys.stdin.buffer.read())
    json.dump([{"part_headers": p.part_headers, "request_line": p.request_line, "headers": p.headers,
                "body_b64": base64.b64encode(p.body).decode("ascii")} for p in parts], sys.stdout)


if __name__ == "__main__":
    main(sys.argv)
