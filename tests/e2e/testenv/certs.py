"""A throwaway certificate authority and server certificates, made with the
openssl program for each test run. Nothing here is committed or reused."""
import os
import subprocess
import threading

OPENSSL = "/usr/bin/openssl"


def _run(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class TestCA:
    """A CA in `directory`; `server_cert(hosts)` issues a certificate whose
    subject alternative names are exactly those host names (wildcards such
    as "*.sharepoint.com" allowed) plus localhost and 127.0.0.1."""

    __test__ = False  # not a test class for pytest

    def __init__(self, directory):
        self.dir = str(directory)
        os.makedirs(self.dir, exist_ok=True)
        self.cert = os.path.join(self.dir, "ca.pem")
        self.key = os.path.join(self.dir, "ca.key")
        self._lock = threading.Lock()
        self._issued = {}
        _run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2",
             "-subj", "/CN=Quillane e2e test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.dir)
        # An empty directory for --capath, so only this CA is trusted.
        self.empty_capath = os.path.join(self.dir, "no-system-cas")
        os.makedirs(self.empty_capath, exist_ok=True)

    def server_cert(self, hosts):
        """(certificate file, key file) for these host names."""
        names = tuple(sorted(set(hosts) | {"localhost"}))
        with self._lock:
            if names in self._issued:
                return self._issued[names]
            n = len(self._issued)
            base = os.path.join(self.dir, "server%d" % n)
            ext = base + ".ext"
            san = ",".join(["DNS:" + h for h in names] + ["IP:127.0.0.1"])
            with open(ext, "w") as f:
                f.write("subjectAltName=%s\n" % san)
                f.write("basicConstraints=critical,CA:FALSE\n")
                f.write("keyUsage=critical,digitalSignature,keyEncipherment\n")
                f.write("extendedKeyUsage=serverAuth\n")
            _run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", base + ".key", "-out", base + ".csr",
                 "-subj", "/CN=%s" % names[0], cwd=self.dir)
            _run("x509", "-req", "-in", base + ".csr", "-CA", self.cert, "-CAkey", self.key,
                 "-CAcreateserial", "-out", base + ".pem", "-days", "2", "-extfile", ext,
                 cwd=self.dir)
            self._issued[names] = (base + ".pem", base + ".key")
            return self._issued[names]
