"""Request bodies longer than a curl configuration line may be: HubSpotWrite
batches of about 250 KB and 2 MB reach the fake HubSpot API whole, with
every value exact, and no token stands on a curl command line."""
import os

import pytest

from testenv.env import action, graph
from testenv.hubspot_service import CLIENT_SECRET, REFRESH_TOKEN, start_hubspot


@pytest.fixture
def hubspot(app):
    return start_hubspot(app)


def note(row, size):
    """A value of `size` characters, different for each row, full of the
    characters that grow when quoted for a curl configuration."""
    piece = 'row %d: "quoted" back\\slash\ttab\nline\r\nnext \u00e9\u20ac ' % row
    return (piece * (size // len(piece) + 1))[:size]


@pytest.mark.parametrize("size", [5000, 42000])
def test_forty_nine_contacts_with_long_values(app, hubspot, size):
    rows = [["p%d@x.org" % i, note(i, size)] for i in range(49)]
    res = app.run(graph(action("HubSpotWrite", token=REFRESH_TOKEN), clear_secrets=True),
                  input_rows=(["email", "notes"], rows))
    assert res.exit_code == 0, res
    assert len(res.rows) == 49

    (create,) = [r for r in hubspot.requests() if "/batch/create" in r.target]
    assert len(create.body) > (200_000 if size == 5000 else 2_000_000)
    by_email = {o["properties"]["email"]: o for o in hubspot.control("objects", {"type": "contacts"})["results"]}
    assert len(by_email) == 49
    for row, (email, value) in zip(res.rows, rows):
        obj = by_email[email]
        assert obj["properties"]["notes"] == value
        assert row["email"] == email and row["notes"] == value
        assert (row["HS_id"], row["HS_createdAt"], row["HS_updatedAt"]) == (obj["id"], obj["createdAt"], obj["updatedAt"])

    issued = hubspot.control("tokens")["issued"]
    app.assert_no_secret_in_args(REFRESH_TOKEN, CLIENT_SECRET, *["fake-access-%d-token" % i for i in range(1, issued + 1)])
    # The body went on standard input as it is; the address and the bearer
    # header in a private configuration file, gone after the run.
    (batch,) = [c for c in app.curl_calls() if b'"inputs"' in c.stdin]
    assert "--data-binary" in batch.args and batch.args[batch.args.index("--data-binary") + 1] == "@-"
    conf = batch.args[batch.args.index("-K") + 1]
    assert conf != "-" and not os.path.exists(conf) and not os.path.exists(os.path.dirname(conf))
    assert batch.stdin == create.body
    assert create.header("content-type") == "application/json"


def test_short_batch_still_travels_inside_the_configuration(app, hubspot):
    res = app.run(graph(action("HubSpotWrite", token=REFRESH_TOKEN), clear_secrets=True),
                  input_rows=(["email", "notes"], [["a@x.org", note(0, 100)]]))
    assert res.exit_code == 0, res
    (batch,) = [c for c in app.curl_calls() if b'inputs' in c.stdin]
    assert batch.args[-2:] == ["-K", "-"] and "--data-binary" not in batch.args
    assert hubspot.control("objects", {"type": "contacts"})["results"][0]["properties"]["notes"] == note(0, 100)
