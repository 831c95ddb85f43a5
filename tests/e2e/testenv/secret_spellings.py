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
        "JSON, HTML-safe writer": "".join(
            "\\u%04x" % ord(ch) if ch in "<>&='+" else ch for ch in json.dumps(secret)[1:-1]),
    }
    return forms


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
