"""A timestamp authority of the tests' own, for Authenticode signing."""

import http.server
import os
import subprocess
import threading

from support.pkcs12 import make_certificate

TSA_CONFIG = """[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {serial}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class LoopbackTSA:
    """An RFC 3161 timestamp authority on 127.0.0.1: openssl ts -reply
    answers each request that a small HTTP handler receives; a false one
    (wrong_digest) answers for a digest of another file instead."""

    def __init__(self, openssl, folder, wrong_digest=False):
        os.makedirs(folder)
        self.openssl, self.folder, self.served = openssl, folder, 0
        self.wrong_digest = wrong_digest
        self.config = os.path.join(folder, "tsa.cnf")
        with open(os.path.join(folder, "serial"), "w", encoding="utf-8") as f:
            f.write("01\n")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(TSA_CONFIG.format(serial=os.path.join(folder, "serial")))
        self.key, self.cert = make_certificate(
            openssl,
            folder,
            "hello-test-TSA",
            days=2,
            extensions=[
                "extendedKeyUsage=critical,timeStamping",
                "basicConstraints=CA:FALSE",
            ],
        )
        self.server = http.server.HTTPServer(("127.0.0.1", 0), self.handler())
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def handler(self):
        tsa = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):  # the name http.server calls
                query = os.path.join(tsa.folder, "query")
                reply = os.path.join(tsa.folder, "reply")
                with open(query, "wb") as f:
                    f.write(self.rfile.read(int(self.headers["Content-Length"])))
                if tsa.wrong_digest:
                    subprocess.run(
                        [
                            tsa.openssl,
                            "ts",
                            "-query",
                            "-data",
                            tsa.config,
                            "-sha256",
                            "-cert",
                            "-out",
                            query,
                        ],
                        capture_output=True,
                        check=True,
                    )
                proc = subprocess.run(
                    [
                        tsa.openssl,
                        "ts",
                        "-reply",
                        "-config",
                        tsa.config,
                        "-queryfile",
                        query,
                        "-inkey",
                        tsa.key,
                        "-signer",
                        tsa.cert,
                        "-out",
                        reply,
                    ],
                    capture_output=True,
                    check=False,
                )
                data = b""
                if proc.returncode == 0:
                    with open(reply, "rb") as f:
                        data = f.read()
                    tsa.served += 1
                self.send_response(200 if data else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *_):
                pass

        return Handler

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.server.shutdown()
        self.server.server_close()
