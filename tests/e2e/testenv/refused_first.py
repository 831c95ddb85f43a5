"""An application directory whose curl refuses the first connection of one
request: the first curl run whose arguments or standard input hold a given
text goes to the bench's closed port (curl exits 7, no connection was
made); every other run is the bench's recording wrapper, so the request's
second run reaches its fake. For the cases where a write may be sent again
because it never left the machine.

    app_dir = refusing_first(app, "/batch/create")
    res = app.run(graph_text, app_dir=app_dir)
"""
import os
import shlex

SCRIPT = r"""#!/bin/bash
input=$(cat; printf x); input=${input%%x}
match=%(match)s
flag=%(flag)s
if [[ ! -e "$flag" && ( "$input" == *"$match"* || "$*" == *"$match"* ) ]]; then
  : > "$flag"
  printf '%%s' "$input" | /usr/bin/curl -q --noproxy '*' --connect-to "::127.0.0.1:%(closed)d" \
    --cacert %(ca)s "$@"
  exit $?
fi
printf '%%s' "$input" | %(wrapper)s "$@"
"""


def refusing_first(app, match, name="refused-first"):
    """The --app-dir of such a curl, for app.run(app_dir=...)."""
    flag = app.path(name + ".done")
    if os.path.exists(flag):
        os.unlink(flag)
    script = SCRIPT % {"match": shlex.quote(match), "flag": shlex.quote(flag), "closed": app.closed_port,
                       "ca": shlex.quote(app.ca.cert), "wrapper": shlex.quote(os.path.join(app.curl_dir, "curl"))}
    return app.other_app_dir(script, name=name)
