"""Certificates and password hashes made at test time with the system's own tools: a CA, a server
certificate for 127.0.0.1, a client certificate, a second CA that signed nothing we trust, and
bcrypt hashes from htpasswd (apache2-utils)."""

import os
import shutil
import subprocess

OPENSSL = shutil.which("openssl")
HTPASSWD = shutil.which("htpasswd")


def missing_tools():
    """The tools these tests need that are not installed, with the Debian package of each."""
    tools = {"openssl": (OPENSSL, "openssl"), "htpasswd": (HTPASSWD, "apache2-utils"), "curl": (shutil.which("curl"), "curl")}
    return [f"{name} (Debian package {package})" for name, (path, package) in tools.items() if path is None]


def _openssl(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def _key_and_request(cwd, name, subject):
    _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", subject, cwd=cwd)


def _sign(cwd, name, ca, extensions):
    with open(os.path.join(cwd, f"{name}.ext"), "w") as f:
        f.write(extensions)
    _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.crt", "-CAkey", f"{ca}.key", "-set_serial",
             str(int.from_bytes(os.urandom(8), "big")), "-days", "2", "-sha256", "-extfile", f"{name}.ext",
             "-out", f"{name}.crt", cwd=cwd)


def make_ca(cwd, name, subject):
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", f"{name}.key", "-out", f"{name}.crt", "-subj", subject, "-days", "2",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             cwd=cwd)


def make_server_cert(cwd, name, common_name, ca="ca"):
    """name.crt and name.key: a server certificate for 127.0.0.1 and localhost, signed by ca."""
    _key_and_request(cwd, name, f"/CN={common_name}")
    _sign(cwd, name, ca, "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")


def make_dated_server_cert(cwd, name, common_name, start, end, ca="ca"):
    """name.crt and name.key: a server certificate like make_server_cert's, valid from start to end
    (YYYYMMDDHHMMSSZ), which may lie in the past or the future; `openssl ca` sets such dates."""
    _key_and_request(cwd, name, f"/CN={common_name}")
    db = os.path.join(cwd, f"{name}.db")
    os.makedirs(db, exist_ok=True)
    open(os.path.join(db, "index.txt"), "w").close()
    with open(os.path.join(db, "serial"), "w") as f:
        f.write(os.urandom(8).hex() + "\n")
    with open(os.path.join(cwd, f"{name}.cnf"), "w") as f:
        f.write(f"[ca]\ndefault_ca = dated\n[dated]\ndatabase = {db}/index.txt\nnew_certs_dir = {db}\n"
                f"serial = {db}/serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                "copy_extensions = none\n[any]\ncommonName = supplied\n")
    with open(os.path.join(cwd, f"{name}.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
    _openssl("ca", "-batch", "-config", f"{name}.cnf", "-cert", f"{ca}.crt", "-keyfile", f"{ca}.key",
             "-in", f"{name}.csr", "-out", f"{name}.crt", "-startdate", start, "-enddate", end,
             "-extfile", f"{name}.ext", cwd=cwd)


def make_client_cert(cwd, name, common_name, ca="ca"):
    _key_and_request(cwd, name, f"/CN={common_name}")
    _sign(cwd, name, ca, "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=clientAuth\nsubjectAltName=DNS:scraper.example\n")


def make_pki(cwd):
    """ca, server (CN server), client (CN scraper) and other-ca in cwd, as NAME.crt and NAME.key."""
    make_ca(cwd, "ca", "/CN=tarnwick test CA")
    make_ca(cwd, "other-ca", "/CN=some other CA")
    make_server_cert(cwd, "server", "server")
    make_client_cert(cwd, "client", "scraper")


def bcrypt_hash(user, password, cost=10):
    """A bcrypt hash of password ($2y$) made by htpasswd."""
    out = subprocess.run([HTPASSWD, "-nbBC", str(cost), user, password], check=True, capture_output=True,
                         text=True, timeout=60).stdout.strip()
    return out.split(":", 1)[1]


def served_subject(port, ca_file, extra=()):
    """(exit status, output) of openssl s_client connecting to 127.0.0.1:port; the output holds the
    server certificate's subject line and the verification result."""
    p = subprocess.run([OPENSSL, "s_client", "-connect", f"127.0.0.1:{port}", "-CAfile", ca_file, *extra],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout + p.stderr
