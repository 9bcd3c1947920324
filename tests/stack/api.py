"""The local upload API: `POST /upload` with the build's metadata as JSON,
answered with a PUT URL that the local S3 has presigned."""

import json
import urllib.parse

from .servers import Reply, ScriptedServer

# Members of the request document, in the order they must come.
REQUIRED = [("customer_id", int), ("application_id", int), ("device_type", str),
            ("git_hash", str), ("version_number", str)]
OPTIONAL = [("branch", str)]


def check_document(request, check_target=True):
    """Problems with an upload request, as a list of texts (empty: fine).
    check_target=False accepts any target (a request sent on by a redirect)."""
    if request.method != "POST":
        return [f"method {request.method}, expected POST"]
    if check_target and request.target != "/upload":
        return [f"target {request.target}, expected /upload"]
    problems = []
    if request.header("Content-Type") != "application/json":
        problems.append(f"Content-Type {request.header('Content-Type')!r}")
    try:
        members = json.loads(request.body, object_pairs_hook=lambda pairs: pairs)
    except ValueError as error:
        return problems + [f"body is not JSON: {error}"]
    if not isinstance(members, list):
        return problems + ["body is not a JSON object"]
    expected = REQUIRED + OPTIONAL[:max(0, len(members) - len(REQUIRED))]
    keys = [key for key, _ in members]
    if keys != [key for key, _ in expected]:
        problems.append(f"members {keys}, expected {[key for key, _ in expected]}")
        return problems
    for (key, value), (_, kind) in zip(members, expected):
        if type(value) is not kind:
            problems.append(f"{key} is {type(value).__name__}, expected {kind.__name__}")
        elif not value:
            problems.append(f"{key} is empty")
    return problems


def object_key(document):
    """The object key the API issues for a build."""
    parts = [str(document["customer_id"]), str(document["application_id"]),
             document["device_type"], document["version_number"], document["git_hash"] + ".axf"]
    return "firmware/" + "/".join(urllib.parse.quote(p, safe="") for p in parts)


class UploadApi(ScriptedServer):
    """The upload API on the port of the tool's built-in base URL. By default
    it checks each request and answers with a fresh presigned URL; tests
    script other answers with `respond`. `issued` lists (s3_key, url)."""

    def __init__(self, context, s3, host="127.0.0.1", port=0, scheme="https"):
        self.s3 = s3
        self.put_scheme = scheme
        self.issued = []
        super().__init__(context, host=host, port=port, default=self.presign, name="upload-api")

    def presign(self, request, check_target=True, endpoint=None):
        """The real answer: a presigned PUT URL for the build's object (at
        `endpoint`, when given: see LocalS3.presign_put)."""
        problems = check_document(request, check_target)
        if problems:
            return Reply.json({"error": "; ".join(problems)}, status=400)
        document = json.loads(request.body)
        key = object_key(document)
        url = self.s3.presign_put(key, self.put_scheme, endpoint)
        self.issued.append((key, url))
        return Reply.json({"presigned_url": url, "s3_key": key})

    def answer_with_url(self, url, **members):
        """Scripts the answer to every request: status 200 with `url`."""
        self.respond(Reply.json({"presigned_url": url, "s3_key": "scripted", **members}))

    def reset(self):
        super().reset()
        self.issued = []
