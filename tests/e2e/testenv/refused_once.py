"""An application directory whose curl is refused once: the first run
whose standard input holds a given text finds the service's port closed (a
real refusal by the real curl, exit code 7, before anything is sent); every
other run goes through the bench's recording wrapper. For tests that a
request which creates something is run again when no connection was made.
The refused run is not among app.curl_calls(); the marker file exists once
it was made.

    app_dir, marker = refused_once_app_dir(app, "<string>create</string>")
    res = app.run(graph_text, app_dir=app_dir)
    assert os.path.exists(marker)
"""
import shlex


def refused_once_app_dir(app, pattern, name="refused-once"):
    marker = app.path(name + ".done")
    script = "\n".join([
        "#!/bin/bash",
        'in=$(mktemp); cat > "$in"',
        'if [ ! -e %s ] && grep -qF -- %s "$in"; then' % (shlex.quote(marker), shlex.quote(pattern)),
        "  touch %s" % shlex.quote(marker),
        "  /usr/bin/curl -q --noproxy '*' --connect-to ::127.0.0.1:%d --cacert %s \"$@\" < \"$in\""
        % (app.closed_port, shlex.quote(app.ca.cert)),
        '  rc=$?; rm -f "$in"; exit $rc',
        "fi",
        '%s "$@" < "$in"' % shlex.quote(app.curl_dir + "/curl"),
        'rc=$?; rm -f "$in"; exit $rc',
        ""])
    return app.other_app_dir(script, name=name), marker
