"""Stored secrets through the runner: sealed saves, --clear-secrets saves
marked ep='0', reloads under either switch, values that do not open, and the
key settings of the plug-in configuration."""
import base64
import struct
import xml.etree.ElementTree as ET

import pytest

from testenv.env import action, graph
from testenv.hubspot_service import CLIENT_ID, CLIENT_SECRET, REFRESH_TOKEN, HubSpotService

HOST = "api.hubapi.com"
MONGO_URI = "mongodb://reader:p%40ss@db.example.com:27017/sales?authSource=admin"
PASSWORD = "hunter2 'with' <odd> & \"chars\""


@pytest.fixture
def hubspot(app):
    svc = app.start_service(HubSpotService, [HOST], name="hubspot")
    app.set_config("hubspot/clientId", CLIENT_ID)
    app.set_config("hubspot/clientSecret", CLIENT_SECRET)
    return svc


def save(app, text, *extra):
    res = app.run_raw(["--save", app.write_graph(text), *extra])
    assert res.returncode == 0, res.stderr
    return res


def elements(saved_text):
    """{element name: attributes} of a saved graph's actions."""
    root = ET.fromstring(saved_text)
    return {e.tag: dict(e.attrib) for e in root if e.tag != "GlobalParameters"}


def switch(saved_text):
    return ET.fromstring(saved_text).find("GlobalParameters").get("clearSecrets")


def with_switch(saved_text, value):
    """The saved graph with its clearSecrets switch set to value."""
    root = ET.fromstring(saved_text)
    root.find("GlobalParameters").set("clearSecrets", value)
    return ET.tostring(root, encoding="unicode")


def assert_sealed(value, secret):
    assert value != secret and secret not in value
    raw = base64.b64decode(value, validate=True)
    assert len(raw) >= 28 and (len(raw) - 12) % 16 == 0
    assert struct.unpack_from("<i", raw)[0] == len(raw)
    assert struct.unpack_from("<I", raw, 4)[0] < 1000     # the millisecond of sealing


def secrets_graph(switch_value, mark=True):
    """Three actions with a secret each, written in clear; mark: ep='0' says so."""
    ep = "0" if mark else None
    return graph(action("HubSpotRead", ep=ep, token=REFRESH_TOKEN),
                 action("MongoDBRead", ep=ep, URI=MONGO_URI),
                 action("SharepointFileDownload", ep=ep, password=PASSWORD),
                 clear_secrets=switch_value)


def grant_tokens(svc):
    return [r.form()["refresh_token"] for r in svc.requests() if r.path == "/oauth/v1/token"]


def test_sealed_save_is_base64_and_loads_back_equal(app, hubspot):
    sealed = save(app, secrets_graph(False)).stdout
    attrs = elements(sealed)
    assert_sealed(attrs["HubSpotRead"]["token"], REFRESH_TOKEN)
    assert_sealed(attrs["MongoDBRead"]["URI"], MONGO_URI)
    assert_sealed(attrs["SharepointFileDownload"]["password"], PASSWORD)
    assert all("ep" not in a for a in attrs.values())

    # Opened again on load: the reloaded graph saves the same secrets in clear ...
    clear = save(app, sealed, "--clear-secrets").stdout
    attrs = elements(clear)
    assert attrs["HubSpotRead"]["token"] == REFRESH_TOKEN
    assert attrs["MongoDBRead"]["URI"] == MONGO_URI
    assert attrs["SharepointFileDownload"]["password"] == PASSWORD

    # ... and the action uses the opened token.
    hs_only = ET.fromstring(sealed)
    for e in list(hs_only):
        if e.tag not in ("GlobalParameters", "HubSpotRead"):
            hs_only.remove(e)
    hubspot.control("generate", {"count": 3})
    res = app.run(ET.tostring(hs_only, encoding="unicode"))
    assert res.exit_code == 0, res
    assert len(res.rows) == 3
    assert grant_tokens(hubspot) == [REFRESH_TOKEN]


def test_two_seals_of_one_secret_differ_and_both_open(app):
    first = elements(save(app, secrets_graph(False)).stdout)
    second = elements(save(app, secrets_graph(False)).stdout)
    # Word B, the rolling word, changes after every seal of the process.
    assert first["HubSpotRead"]["token"] != second["HubSpotRead"]["token"] or \
        first["MongoDBRead"]["URI"] != second["MongoDBRead"]["URI"]
    text = graph(action("HubSpotRead", token=first["HubSpotRead"]["token"]),
                 action("SharepointFileDownload", password=second["SharepointFileDownload"]["password"]),
                 clear_secrets=False)
    attrs = elements(save(app, text, "--clear-secrets").stdout)
    assert attrs["HubSpotRead"]["token"] == REFRESH_TOKEN
    assert attrs["SharepointFileDownload"]["password"] == PASSWORD


def test_clear_save_is_marked_and_survives_a_reload_without_the_switch(app, hubspot):
    sealed = save(app, secrets_graph(False)).stdout
    clear = save(app, sealed, "--clear-secrets").stdout
    assert switch(clear) == "1"
    attrs = elements(clear)
    for name, secret in (("HubSpotRead", REFRESH_TOKEN), ("SharepointFileDownload", PASSWORD)):
        assert attrs[name]["ep"] == "0"
    assert clear.count("ep='0'") == 3
    assert attrs["HubSpotRead"]["token"] == REFRESH_TOKEN

    # The switch turned off in the file: the mark keeps the clear values.
    unswitched = with_switch(clear, "0")
    resaved = elements(save(app, unswitched).stdout)
    assert_sealed(resaved["HubSpotRead"]["token"], REFRESH_TOKEN)
    assert_sealed(resaved["SharepointFileDownload"]["password"], PASSWORD)
    assert all("ep" not in a for a in resaved.values())
    again = elements(save(app, unswitched, "--clear-secrets").stdout)
    assert again["MongoDBRead"]["URI"] == MONGO_URI
    assert again["SharepointFileDownload"]["password"] == PASSWORD

    hubspot.control("generate", {"count": 1})
    only_hs = graph(action("HubSpotRead", ep="0", token=REFRESH_TOKEN), clear_secrets=False)
    res = app.run(only_hs)
    assert res.exit_code == 0, res
    assert grant_tokens(hubspot) == [REFRESH_TOKEN]


def test_values_that_do_not_open(app):
    # Written in clear without the mark and read with the switch off: taken
    # for sealed. The MongoDB URI, which earlier saves wrote in clear, is
    # then taken as written; the others are lost, as they always were.
    sealed = elements(save(app, secrets_graph(False, mark=False)).stdout)
    assert "token" not in sealed["HubSpotRead"]
    assert "password" not in sealed["SharepointFileDownload"]
    assert_sealed(sealed["MongoDBRead"]["URI"], MONGO_URI)

    text = graph(action("MongoDBRead", URI=sealed["MongoDBRead"]["URI"]), clear_secrets=False)
    assert elements(save(app, text, "--clear-secrets").stdout)["MongoDBRead"]["URI"] == MONGO_URI


def test_graph_switch_reads_clear_values_and_saves_them_clear(app):
    saved = save(app, secrets_graph(True, mark=False)).stdout
    assert switch(saved) == "1"
    attrs = elements(saved)
    assert attrs["HubSpotRead"]["token"] == REFRESH_TOKEN
    assert attrs["SharepointFileDownload"]["password"] == PASSWORD
    assert attrs["MongoDBRead"]["URI"] == MONGO_URI


def test_other_key_words_do_not_open(app):
    sealed = save(app, secrets_graph(False)).stdout
    app.set_config("secretBox/key1", "0BADC0DE")
    attrs = elements(save(app, sealed, "--clear-secrets").stdout)
    assert "token" not in attrs["HubSpotRead"]
    assert "password" not in attrs["SharepointFileDownload"]
    # Taken as written: the sealed text itself.
    assert attrs["MongoDBRead"]["URI"] == elements(sealed)["MongoDBRead"]["URI"]


@pytest.mark.parametrize("key, value, why", [
    ("secretBox/key1", None, "is missing from"),
    ("secretBox/key2", "", "is missing from"),
    ("secretBox/key2", "xyz", "is not 8 hexadecimal digits in"),
])
def test_missing_key_settings_fail_clearly_and_store_nothing_in_clear(app, key, value, why):
    app.set_config(key, value)
    res = save(app, secrets_graph(False))
    for secret in (REFRESH_TOKEN, MONGO_URI, "hunter2"):
        assert secret not in res.stdout
    attrs = elements(res.stdout)
    assert "token" not in attrs["HubSpotRead"] and "URI" not in attrs["MongoDBRead"]
    problems = [l for l in res.stderr.splitlines() if "setting '%s'" % key in l]
    assert len(problems) == 1, res.stderr
    assert why in problems[0]
    for name in ("token", "URI", "password"):
        assert "ERROR: the secret '%s' could not be sealed" % name in res.stderr
