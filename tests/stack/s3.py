"""A local S3: moto's server app on 127.0.0.1, served over HTTPS (the
stack's server certificate) and over plain HTTP on a second port, both on
the same in-process store. The bucket exists from the start; boto3 presigns
PUT URLs for it (path-style, region us-east-1, dummy credentials) and reads
objects back."""

import logging
import threading

import boto3
from botocore.config import Config
from moto.server import DomainDispatcherApplication, create_backend_app
from werkzeug.serving import WSGIRequestHandler, make_server

REGION = "us-east-1"
BUCKET = "vantori-firmware"
# Dummy credentials: moto accepts any, and nothing leaves the machine.
_CREDENTIALS = dict(aws_access_key_id="vantori-local", aws_secret_access_key="vantori-local")


class _QuietHandler(WSGIRequestHandler):
    def log(self, *args, **kwargs):
        pass


class LocalS3:
    def __init__(self, tls_context, host="127.0.0.1", expires=900):
        logging.getLogger("werkzeug").setLevel(logging.ERROR)
        self.expires = expires
        app = DomainDispatcherApplication(create_backend_app)
        self._servers = [make_server(host, 0, app, threaded=True, request_handler=_QuietHandler,
                                     ssl_context=tls_context),
                         make_server(host, 0, app, threaded=True, request_handler=_QuietHandler)]
        self._threads = []
        for server in self._servers:
            thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                      daemon=True, name=f"s3:{server.server_port}")
            thread.start()
            self._threads.append(thread)
        self.https_url = f"https://{host}:{self._servers[0].server_port}"
        self.http_url = f"http://{host}:{self._servers[1].server_port}"
        self.bucket = BUCKET
        self._lock = threading.Lock()
        self._clients = {url: self._client(url) for url in (self.https_url, self.http_url)}
        # moto keeps its store per process: a second stack finds the bucket.
        try:
            self.client().create_bucket(Bucket=BUCKET)
        except self.client().exceptions.BucketAlreadyOwnedByYou:
            self.delete_all()

    @staticmethod
    def _client(endpoint):
        return boto3.client("s3", region_name=REGION, endpoint_url=endpoint,
                            config=Config(signature_version="s3v4",
                                          s3={"addressing_style": "path"},
                                          retries={"max_attempts": 1}),
                            **_CREDENTIALS)

    def client(self):
        """A boto3 client that reads and writes over plain HTTP."""
        return self._clients[self.http_url]

    def presign_put(self, key, scheme="https", endpoint=None):
        """A presigned PUT URL for `key`, over https or http, or signed for
        `endpoint` (such as https://127.0.0.1:8443), an address that passes
        requests on to this S3 (a relay)."""
        if endpoint is None:
            client = self._clients[self.https_url if scheme == "https" else self.http_url]
        else:
            # boto3 does not make clients safely on several threads at once.
            with self._lock:
                client = self._client(endpoint)
        return client.generate_presigned_url(
            "put_object", Params={"Bucket": BUCKET, "Key": key}, ExpiresIn=self.expires)

    def get(self, key):
        """The object's bytes, or None when it does not exist."""
        try:
            return self.client().get_object(Bucket=BUCKET, Key=key)["Body"].read()
        except self.client().exceptions.NoSuchKey:
            return None

    def keys(self):
        listing = self.client().list_objects_v2(Bucket=BUCKET)
        return [item["Key"] for item in listing.get("Contents", [])]

    def delete_all(self):
        for key in self.keys():
            self.client().delete_object(Bucket=BUCKET, Key=key)

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
        for thread in self._threads:
            thread.join(timeout=5)
