"""The spellings in which a service or a proxy may echo a secret back, for
tests that a logged text shows none of them. A secret such as "a+b/c&d=e"
changes under every one of these encodings."""
import html
import re
import json
import urllib.parse

# A secret whose spellings all differ from one another.
AWKWARD = "S3cr+t/v&l=ue<x>"


def _json_unicode(secret, upper):
    """JSON that writes every non-alphanumeric character as \\uXXXX, as
    some writers do for "+", "&", "<" and ">"."""
    out = []
    for ch in secret:
        if ch.isalnum() and ord(ch) < 128:
            out.append(ch)
        else:
            code = "%04x" % ord(ch)
            out.append("\\u" + (code.upper() if upper else code))
    return "".join(out)


def spellings(secret):
    """{name: text} of every spelling of the secret."""
    pct = urllib.parse.quote(secret, safe="")
    forms = {
        "as written": secret,
        "percent-encoded": pct,
        "percent-encoded, lower case": _lower_hex(pct),
        "form-encoded": urllib.parse.quote_plus(secret, safe=""),
        "form-encoded, lower case": _lower_hex(urllib.parse.quote_plus(secret, safe="")),
        "JSON": json.dumps(secret)[1:-1],
        "JSON with \\/": json.dumps(secret)[1:-1].replace("/", "\\/"),
        "JSON \\u, lower case": _json_unicode(secret, upper=False),
        "JSON \\u, upper case": _json_unicode(secret, upper=True),
        "HTML-escaped": html.escape(secret, quote=True),
        "XML-escaped": secret.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
                             .replace('"', "&quot;").replace("'", "&apos;"),
        # Writers that keep JSON safe inside HTML escape only these.
        "JSON, HTML-safe writer": _html_safe_json(json.dumps(secret)[1:-1]),
        "JSON, ASCII-only writer": json.dumps(secret, ensure_ascii=True)[1:-1],
        "percent-encoded, mixed case": _mixed_hex(pct),
        "numeric references, decimal": "".join(
            ch if _plain(ch) else "&#%d;" % ord(ch) for ch in secret),
        "numeric references, hexadecimal": "".join(
            ch if _plain(ch) else ("&#x%x;" if i % 2 else "&#X%X;") % ord(ch) for i, ch in enumerate(secret)),
        "numeric references, leading zeros": "".join(
            ch if _plain(ch) else "&#%07d;" % ord(ch) for ch in secret),
        # Escaped twice: JSON inside a page, a page's text inside JSON, an
        # address encoded once more, a page escaped once more.
        "JSON escaped, then HTML": html.escape(json.dumps(secret)[1:-1].replace("/", "\\/"), quote=True),
        "HTML escaped, then JSON": _html_safe_json(html.escape(secret, quote=True)),
        "percent-encoded twice": urllib.parse.quote(pct, safe=""),
        "HTML-escaped twice": html.escape(html.escape(secret, quote=True), quote=True),
        # Each character in another spelling, as a proxy that re-encodes part
        # of an echo may leave it.
        "a mix in one echo": _mixed(secret),
    }
    return forms


def _plain(ch):
    return ch.isalnum() and ord(ch) < 128


def _html_safe_json(text):
    return "".join("\\u%04x" % ord(ch) if ch in "<>&='+" else ch for ch in text)


def _mixed_hex(text):
    """%-escapes with their digits in alternating case."""
    count = [0]

    def one(m):
        count[0] += 1
        return m.group(0).lower() if count[0] % 2 else m.group(0)
    return re.sub(r"%[0-9A-F]{2}", one, text)


def _mixed(secret):
    kinds = [lambda ch: urllib.parse.quote(ch, safe=""), lambda ch: _json_unicode(ch, upper=False),
             lambda ch: "&#x%x;" % ord(ch), lambda ch: html.escape(ch, quote=True),
             lambda ch: _lower_hex(urllib.parse.quote_plus(ch, safe=""))]
    out, n = [], 0
    for ch in secret:
        if _plain(ch):
            out.append(ch)
        else:
            out.append(kinds[n % len(kinds)](ch))
            n += 1
    return "".join(out)


def _lower_hex(text):
    return re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), text)


def found_spellings(text, secret):
    """The names of the spellings of the secret that the text holds."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    return sorted(name for name, form in spellings(secret).items() if form and form in text)


def assert_no_spelling(text, *secrets):
    for s in secrets:
        found = found_spellings(text, s)
        assert not found, "secret %r shows as %s in:\n%s" % (s, ", ".join(found), text[-3000:])
