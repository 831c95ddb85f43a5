"""No spelling of a secret shows in what a Google action writes: the fakes
echo the client secret and the refresh token (a refused grant) or the
access token (a refused API request) in every spelling a service or proxy
may use, and no log line at any level, nor standard output, nor the rows
hold any of them."""
import pytest

from testenv.env import action, graph
from testenv.gmail_service import CLIENT_ID, start_gmail
from testenv.google_service import DEV_TOKEN, LOGIN_CUSTOMER_ID, start_google
from testenv.secret_spellings import AWKWARD, spellings

CLIENT_SECRET = AWKWARD + "-cs"
REFRESH_TOKEN = AWKWARD + "-rt"
TOKEN_PREFIX = AWKWARD + "-at"

CREDENTIALS = dict(clientId=CLIENT_ID, clientSecret=CLIENT_SECRET, refreshToken=REFRESH_TOKEN)
ACTIONS = {
    "GMailGet": dict(easyMode=False),
    "GmailSend": dict(easyMode=False),
    "GoogleAnalytics": dict(propertyID="123456"),
    "GoogleAds": dict(selectedMetrics="metrics.clicks", devToken=DEV_TOKEN, customerID=LOGIN_CUSTOMER_ID,
                      clientAccount="9998887777", resourceIdx=10, startDate="2024-01-01", endDate="2024-01-31"),
    "YoutubeAnalytics": dict(channelName="UCxyz", debug=True),
}
# Where the secrets come back: "grant" (the token grant refuses, quoting the
# client secret and refresh token) or "api" (the first API request is
# refused, quoting its bearer token).
CASES = [(name, where) for name in ACTIONS for where in ("grant", "api")]


_runs = {}


def run_case(app, name, where):
    """(everything the run wrote, the secrets it held); each case runs once."""
    if (name, where) not in _runs:
        svc = start_gmail(app) if "mail" in name.lower() else start_google(app)
        svc.control("credentials", {"client_secret": CLIENT_SECRET, "refresh_token": REFRESH_TOKEN,
                                    "token_prefix": TOKEN_PREFIX})
        svc.control("echo", {where: True})
        text = graph(action(name, **CREDENTIALS, **ACTIONS[name]), clear_secrets=True)
        rows = (["emailTo", "emailSubject", "emailMessage"], [["a@x.example", "S", "t"]]) \
            if name == "GmailSend" else None
        res = app.run(text, input_rows=rows, log_level=4)
        assert res.exit_code == 1, res
        issued = svc.control("tokens")["issued"]
        assert (issued > 0) == (where == "api")
        secrets = [CLIENT_SECRET, REFRESH_TOKEN] + ["%s%d" % (TOKEN_PREFIX, i) for i in range(1, issued + 1)]
        app.assert_no_secret_in_args(*secrets)
        _runs[(name, where)] = (res.stderr + res.stdout + repr(res.header) + repr(res.rows), secrets)
    return _runs[(name, where)]


@pytest.mark.parametrize("spelling", sorted(spellings("x")))
@pytest.mark.parametrize("name, where", CASES)
def test_no_spelling_of_a_secret_is_shown(app, name, where, spelling):
    written, secrets = run_case(app, name, where)
    for secret in secrets:
        form = spellings(secret)[spelling]
        assert form not in written, "%s of %r shows in:\n%s" % (spelling, secret, written[-3000:])
