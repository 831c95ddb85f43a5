"""CSV as the runner reads and writes it: RFC 4180 with a header row; a
header "name:int" or "name:double" types its column; an unquoted empty field
is the missing value (None), a quoted empty field the empty text."""


def _fields(text):
    """Yields records as lists of (value, was_quoted)."""
    rec, field, quoted, i, n = [], [], False, 0, len(text)
    in_quotes = False
    while i < n:
        c = text[i]
        if in_quotes:
            if c == '"':
                if i + 1 < n and text[i + 1] == '"':
                    field.append('"')
                    i += 2
                    continue
                in_quotes = False
            else:
                field.append(c)
            i += 1
            continue
        if c == '"':
            in_quotes = quoted = True
        elif c == ",":
            rec.append(("".join(field), quoted))
            field, quoted = [], False
        elif c in "\r\n":
            if c == "\r" and i + 1 < n and text[i + 1] == "\n":
                i += 1
            rec.append(("".join(field), quoted))
            yield rec
            rec, field, quoted = [], [], False
        else:
            field.append(c)
        i += 1
    if field or quoted or rec:
        rec.append(("".join(field), quoted))
        yield rec


def _typed(value, quoted, kind):
    if value == "" and not quoted:
        return None
    if kind == "int":
        return int(value)
    if kind == "double":
        return float(value)
    return value


def read_csv(path):
    """(column names, rows as dicts). Typed columns give int/float values."""
    with open(path, encoding="utf-8", newline="") as f:
        records = list(_fields(f.read()))
    if not records:
        return [], []
    names, kinds = [], []
    for value, _ in records[0]:
        name, sep, kind = value.rpartition(":")
        if sep and kind in ("int", "double"):
            names.append(name)
            kinds.append(kind)
        else:
            names.append(value)
            kinds.append("text")
    rows = []
    for rec in records[1:]:
        if len(rec) == 1 and rec[0] == ("", False) and len(names) != 1:
            continue
        rows.append({names[i]: _typed(v, q, kinds[i] if i < len(kinds) else "text")
                     for i, (v, q) in enumerate(rec) if i < len(names)})
    return names, rows


def _quote(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        v = int(v)
    if isinstance(v, (int, float)):
        return repr(v) if isinstance(v, float) else str(v)
    return '"' + str(v).replace('"', '""') + '"'


def write_csv(path, header, rows):
    """header: names ("n:int" to type a column); rows: lists or dicts of
    values, None for the missing value. Texts are always quoted, so "" is
    the empty text."""
    names = [h.rpartition(":")[0] if h.endswith((":int", ":double")) else h for h in header]
    lines = [",".join(_quote(h) if any(c in h for c in ',"\r\n') else h for h in header)]
    for r in rows:
        if isinstance(r, dict):
            r = [r.get(n) for n in names]
        lines.append(",".join(_quote(v) for v in r))
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
