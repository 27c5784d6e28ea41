#!/usr/bin/python3
"""A local stand-in for version 1 of the Dropbox REST API, for the Dropbox client's tests.

    dropbox_v1_service.py --certs DIR --folder DIR [--app-key K] [--app-secret S] [--uid U]

Serves the API, content and web hosts on one HTTPS port (the test CA's "leaf" certificate for
127.0.0.1) over the files of FOLDER, which stands for the root "dropbox" (and "sandbox"), and a
plain HTTP port for the test's controls. Prints {"https": PORT, "http": PORT} and serves until
killed.

Every /1/ request must carry the application's key, a known token and its PLAINTEXT signature
(consumer secret "&" token secret); otherwise the answer is 401 with {"error": ...}. The OAuth
handshake: /1/oauth/request_token gives a request token, the web page /1/oauth/authorize approves
it, /1/oauth/access_token turns an approved one into an access token for the user --uid.

Controls (plain port, GET or POST):
    /_control/received            the requests received so far, as JSON, oldest first; "answered"
                                  turns true once the service is done with one (a stall included)
    /_control/clear               forgets them
    /_control/heal                forgets the faults below
    /_control/fail?path=P&status=S&error=TEXT[&times=N]   API paths beginning with P answer S
                  ...&body=TEXT                          ... with that body instead (any status)
    /_control/stall?path=P[&seconds=S]                     ... send headers, then nothing
    /_control/drop?path=P[&after=BYTES]                    ... cut the connection mid-body
                  ...&skip=N       (any fault) the first N matching requests pass untouched
    /_control/expire              forgets every access token (the next request gets 401)
    /_control/expire-uploads      lets every chunked upload expire
    /_control/delta-page?size=N   at most N delta entries per answer
    /_control/omit-uid[?omit=0]   access-token answers without (or again with) "uid"

Operations are ROUTES entries keyed by the segment after /1/. Uploads (files_put, chunked_upload,
commit_chunked_upload) follow the v1 rules: "overwrite" (default true) and "parent_rev" decide
whether a file is replaced or the upload is kept beside it as "name (1).ext"; a chunk at another
offset than the service holds is answered 400 with the upload's id and true offset; an upload
expires a day after its last chunk (or at once with /_control/expire-uploads).
"""

import argparse
import email.utils
import hashlib
import json
import mimetypes
import os
import shutil
import signal
import ssl
import struct
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_test_server as base  # noqa: E402

LOCK = threading.RLock()
STATE = {
    "app_key": "appkey",
    "app_secret": "appsecret",
    "uid": "12345",
    "folder": None,
    "request_tokens": {},  # token -> {"secret", "approved"}
    "access_tokens": {},  # token -> {"secret", "uid"}
    "received": [],
    "faults": [],  # {"path", "kind", "status", "error", "times", "seconds", "after"}
    "revisions": {},  # lower path -> [{"rev", "data", "modified"}], newest last
    "changes": [],  # (lower path, metadata or None)
    "copy_refs": {},
    "delta_page": 1000,
    "omit_uid": False,
    "uploads": {},  # upload id -> {"file", "offset", "expires"}
    "staging": None,  # where chunked uploads gather
}
# Revisions keep their bytes up to this size (older revisions of larger files cannot be fetched).
KEPT_REVISION_BYTES = 16 << 20
ROUTES = {}


def route(name):
    def wrap(handler):
        ROUTES[name] = handler
        return handler
    return wrap


class APIError(Exception):
    def __init__(self, status, error):
        super().__init__(error)
        self.status = status
        self.error = error


# Files and their metadata.

def local(path):
    parts = [p for p in path.split("/") if p]
    if any(p in (".", "..") for p in parts):
        raise APIError(400, "Bad path")
    return os.path.join(STATE["folder"], *parts)


def display_path(path):
    return "/" + "/".join(p for p in path.split("/") if p)


def rfc1123(seconds):
    return email.utils.formatdate(seconds, usegmt=False).replace("-0000", "+0000")


def human_size(n):
    for unit in ("bytes", "KB", "MB", "GB"):
        if n < 1024 or unit == "GB":
            return "%d %s" % (n, unit) if unit == "bytes" else "%.1f %s" % (n, unit)
        n /= 1024.0


def current_rev(path):
    revs = STATE["revisions"].get(display_path(path).lower())
    if revs:
        return revs[-1]["rev"]
    real = local(path)
    data = open(real, "rb").read() if os.path.isfile(real) else b""
    rev = hashlib.sha1(data).hexdigest()[:10]
    STATE["revisions"][display_path(path).lower()] = [{"rev": rev, "data": data, "modified": os.path.getmtime(real)}]
    return rev


def entry_size(entry):
    return entry.get("size", len(entry["data"] or b""))


def metadata(path, with_contents=False):
    real = local(path)
    if not os.path.exists(real):
        raise APIError(404, "Path '%s' not found" % display_path(path))
    shown = display_path(path)
    st = os.stat(real)
    is_dir = os.path.isdir(real)
    m = {"path": shown, "is_dir": is_dir, "bytes": 0 if is_dir else st.st_size, "size": human_size(0 if is_dir else st.st_size),
         "modified": rfc1123(st.st_mtime), "root": "dropbox", "thumb_exists": False, "icon": "folder" if is_dir else "page_white",
         "revision": 1, "rev": "0" if is_dir else current_rev(path)}
    if not is_dir:
        m["client_mtime"] = m["modified"]
        m["mime_type"] = mimetypes.guess_type(real)[0] or "application/octet-stream"
        m["thumb_exists"] = m["mime_type"].startswith("image/")
    if is_dir and with_contents:
        names = sorted(os.listdir(real))
        m["contents"] = [metadata(shown.rstrip("/") + "/" + n) for n in names]
        m["hash"] = hashlib.sha1(json.dumps([(c["path"], c["rev"], c["bytes"]) for c in m["contents"]]).encode()).hexdigest()
    return m


def record_change(path):
    shown = display_path(path)
    try:
        entry = metadata(shown)
    except APIError:
        entry = None
    STATE["changes"].append((shown.lower(), entry))


def all_paths():
    found = []
    for dirpath, dirnames, filenames in os.walk(STATE["folder"]):
        dirnames.sort()
        for name in sorted(dirnames) + sorted(filenames):
            found.append("/" + os.path.relpath(os.path.join(dirpath, name), STATE["folder"]))
    return found


def png(width, height, seed):
    """A real PNG image: a colour gradient that depends on the seed."""
    r, g, b = seed[0], seed[1], seed[2]
    raw = b"".join(b"\x00" + b"".join(bytes((r, (g + x) % 256, (b + y) % 256)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


THUMB_SIZES = {"xs": 32, "small": 32, "s": 64, "medium": 64, "m": 128, "large": 128, "l": 640, "xl": 1024}


# Authentication.

def check_signature(h, params, token_kind):
    key = params.get("oauth_consumer_key")
    if key != STATE["app_key"]:
        raise APIError(401, "Invalid or missing consumer key")
    if params.get("oauth_signature_method") != "PLAINTEXT":
        raise APIError(401, "Unsupported signature method")
    token = params.get("oauth_token")
    token_secret = ""
    record = None
    if token_kind == "request":
        record = STATE["request_tokens"].get(token)
        if record is None:
            raise APIError(401, "Invalid request token")
        if not record["approved"]:
            raise APIError(403, "Request token has not been authorized")
        token_secret = record["secret"]
    elif token_kind == "access":
        record = STATE["access_tokens"].get(token)
        if record is None:
            raise APIError(401, "Access token not found")
        token_secret = record["secret"]
    expected = urllib.parse.quote(STATE["app_secret"], safe="") + "&" + urllib.parse.quote(token_secret, safe="")
    if params.get("oauth_signature") != expected:
        raise APIError(401, "Invalid signature")
    return record


# Operations: handler(h, rest of the path after the root segment, params) -> (status, body, headers).

def json_answer(value, status=200):
    return status, json.dumps(value).encode(), [("Content-Type", "text/javascript")]


def rooted(rest):
    """The path after ROOT in /op/ROOT/path."""
    parts = rest.split("/", 1)
    if parts[0] not in ("dropbox", "sandbox"):
        raise APIError(400, "Invalid root '%s'" % parts[0])
    return "/" + (parts[1] if len(parts) > 1 else "")


@route("oauth/request_token")
def request_token(h, rest, params):
    check_signature(h, params, None)
    token, secret = uuid.uuid4().hex[:15], uuid.uuid4().hex[:15]
    STATE["request_tokens"][token] = {"secret": secret, "approved": False}
    return 200, ("oauth_token_secret=%s&oauth_token=%s" % (secret, token)).encode(), [("Content-Type", "text/plain")]


@route("oauth/authorize")
def authorize(h, rest, params):
    record = STATE["request_tokens"].get(params.get("oauth_token"))
    if record is None:
        raise APIError(400, "Unknown request token")
    record["approved"] = True
    return 200, b"<html><body>Vemo is now linked.</body></html>", [("Content-Type", "text/html")]


@route("oauth/access_token")
def access_token(h, rest, params):
    check_signature(h, params, "request")
    del STATE["request_tokens"][params["oauth_token"]]
    token, secret = uuid.uuid4().hex[:15], uuid.uuid4().hex[:15]
    STATE["access_tokens"][token] = {"secret": secret, "uid": STATE["uid"]}
    body = "oauth_token_secret=%s&oauth_token=%s" % (secret, token)
    if not STATE["omit_uid"]:
        body += "&uid=" + STATE["uid"]
    return 200, body.encode(), [("Content-Type", "text/plain")]


@route("account/info")
def account_info(h, rest, params):
    used = sum(os.path.getsize(local(p)) for p in all_paths() if os.path.isfile(local(p)))
    return json_answer({"uid": int(STATE["uid"]), "display_name": "Test User", "country": "DE",
                        "referral_link": "https://db.tt/referral", "email": "test@example.test",
                        "quota_info": {"quota": 2 << 30, "normal": used, "shared": 0}})


@route("metadata")
def get_metadata(h, rest, params):
    path = rooted(rest)
    if "rev" in params:
        for entry in STATE["revisions"].get(display_path(path).lower(), []):
            if entry["rev"] == params["rev"]:
                m = metadata(path)
                m.update(rev=entry["rev"], bytes=entry_size(entry), size=human_size(entry_size(entry)))
                return json_answer(m)
        raise APIError(404, "Unable to find revision")
    m = metadata(path, with_contents=params.get("list", "true") != "false")
    if m.get("hash") and params.get("hash") == m["hash"]:
        return 304, b"", []
    return json_answer(m)


@route("delta")
def delta(h, rest, params):
    cursor = params.get("cursor")
    if cursor is None:
        entries = [[p.lower(), metadata(p)] for p in all_paths()]
        start, reset = len(STATE["changes"]), True
        page = entries
    else:
        try:
            start = int(cursor)
        except ValueError:
            raise APIError(400, "Invalid cursor")
        reset = False
        page = [[p, m] for p, m in STATE["changes"][start:]]
    size = STATE["delta_page"]
    has_more = len(page) > size
    next_cursor = (start + size) if (cursor is not None and has_more) else len(STATE["changes"])
    return json_answer({"entries": page[:size], "reset": reset, "cursor": str(next_cursor), "has_more": has_more})


@route("files")
def get_file(h, rest, params):
    path = rooted(rest)
    m = metadata(path)
    if m["is_dir"]:
        raise APIError(404, "Path '%s' is a folder" % m["path"])
    data = None
    if "rev" in params:
        for entry in STATE["revisions"].get(m["path"].lower(), []):
            if entry["rev"] == params["rev"]:
                data = entry["data"]
                if data is None and entry is STATE["revisions"][m["path"].lower()][-1]:
                    data = open(local(path), "rb").read()
                m.update(rev=entry["rev"], bytes=len(data), size=human_size(len(data)))
        if data is None:
            raise APIError(404, "Unable to find revision")
    else:
        data = open(local(path), "rb").read()
    return 200, data, [("Content-Type", m["mime_type"]), ("X-Dropbox-Metadata", json.dumps(m)),
                       ("Etag", '"%s"' % m["rev"])]


@route("thumbnails")
def thumbnails(h, rest, params):
    path = rooted(rest)
    m = metadata(path)
    if not m.get("thumb_exists"):
        raise APIError(404, "No thumbnail for '%s'" % m["path"])
    side = THUMB_SIZES.get(params.get("size", "s"), 64)
    image = png(side, side, hashlib.sha1(open(local(path), "rb").read()).digest())
    # Always PNG: the requested "format" is recorded, and the Content-Type says what came.
    return 200, image, [("Content-Type", "image/png"), ("X-Dropbox-Metadata", json.dumps(m))]


@route("revisions")
def revisions(h, rest, params):
    path = rooted(rest)
    m = metadata(path)
    current_rev(path)
    limit = int(params.get("rev_limit", "10"))
    result = []
    for entry in reversed(STATE["revisions"][m["path"].lower()][-limit:]):
        r = dict(m, rev=entry["rev"], bytes=entry_size(entry), size=human_size(entry_size(entry)),
                 modified=rfc1123(entry["modified"]))
        result.append(r)
    return json_answer(result)


@route("restore")
def restore(h, rest, params):
    path = rooted(rest)
    current_rev(path)
    for entry in STATE["revisions"].get(display_path(path).lower(), []):
        if entry["rev"] == params.get("rev"):
            with open(local(path), "wb") as f:
                f.write(entry["data"])
            STATE["revisions"][display_path(path).lower()].append(
                {"rev": uuid.uuid4().hex[:10], "data": entry["data"], "modified": time.time()})
            record_change(path)
            return json_answer(metadata(path))
    raise APIError(404, "Unable to find revision")


def form_path(params, name):
    if name not in params:
        raise APIError(400, "Missing parameter '%s'" % name)
    return display_path(params[name])


@route("fileops/create_folder")
def create_folder(h, rest, params):
    path = form_path(params, "path")
    if os.path.exists(local(path)):
        raise APIError(403, "A file or folder already exists at '%s'" % path)
    os.makedirs(local(path))
    record_change(path)
    return json_answer(metadata(path))


@route("fileops/delete")
def delete(h, rest, params):
    path = form_path(params, "path")
    m = metadata(path)
    real = local(path)
    shutil.rmtree(real) if os.path.isdir(real) else os.remove(real)
    STATE["changes"].append((path.lower(), None))
    m["is_deleted"] = True
    return json_answer(m)


def move_or_copy(params, move):
    to_path = form_path(params, "to_path")
    if "from_copy_ref" in params:
        source = STATE["copy_refs"].get(params["from_copy_ref"])
        if source is None:
            raise APIError(400, "Invalid copy reference")
    else:
        source = form_path(params, "from_path")
    metadata(source)
    if os.path.exists(local(to_path)):
        raise APIError(403, "A file already exists at '%s'" % to_path)
    os.makedirs(os.path.dirname(local(to_path)), exist_ok=True)
    if move:
        os.rename(local(source), local(to_path))
        STATE["changes"].append((source.lower(), None))
    elif os.path.isdir(local(source)):
        shutil.copytree(local(source), local(to_path))
    else:
        shutil.copy2(local(source), local(to_path))
    record_change(to_path)
    return json_answer(metadata(to_path))


@route("fileops/move")
def move(h, rest, params):
    return move_or_copy(params, True)


@route("fileops/copy")
def copy(h, rest, params):
    return move_or_copy(params, False)


@route("copy_ref")
def copy_ref(h, rest, params):
    path = rooted(rest)
    metadata(path)
    ref = uuid.uuid4().hex[:20]
    STATE["copy_refs"][ref] = display_path(path)
    return json_answer({"copy_ref": ref, "expires": rfc1123(time.time() + 30 * 86400)})


@route("search")
def search(h, rest, params):
    folder = rooted(rest).rstrip("/")
    word = params.get("query", "").lower()
    found = [metadata(p) for p in all_paths()
             if (p.lower().startswith(folder.lower() + "/") or folder == "") and word in os.path.basename(p).lower()]
    return json_answer(found)


@route("shares")
def shares(h, rest, params):
    path = rooted(rest)
    metadata(path)
    digest = hashlib.sha1(path.lower().encode()).hexdigest()
    if params.get("short_url", "true") == "true":
        url = "https://db.tt/" + digest[:8]
    else:
        url = "https://www.dropbox.com/s/%s%s" % (digest[:15], urllib.parse.quote(path))
    return json_answer({"url": url, "expires": "Tue, 01 Jan 2030 00:00:00 +0000"})


@route("media")
def media(h, rest, params):
    path = rooted(rest)
    m = metadata(path)
    if m["is_dir"]:
        raise APIError(403, "Cannot stream a folder")
    return json_answer({"url": "https://dl.dropboxusercontent.com/1/view/%s%s" % (uuid.uuid4().hex[:10], urllib.parse.quote(path)),
                        "expires": rfc1123(time.time() + 4 * 3600)})


# Uploads.

def conflicted_name(shown):
    """The first free "name (N).ext" beside the file."""
    folder, name = shown.rsplit("/", 1)
    stem, dot, ext = name.rpartition(".")
    if not dot or not stem:
        stem, dot, ext = name, "", ""
    n = 1
    while True:
        candidate = "%s/%s (%d)%s%s" % (folder, stem, n, dot, ext)
        if not os.path.exists(local(candidate)):
            return candidate
        n += 1


def store_file(path, params, data=None, staged=None):
    """Writes an upload (bytes or a staged file) at path by the rules of overwrite and parent_rev."""
    shown = display_path(path)
    if shown == "/":
        raise APIError(400, "Cannot upload to the root")
    real = local(shown)
    if os.path.isdir(real):
        raise APIError(403, "A folder already exists at '%s'" % shown)
    if os.path.exists(real):
        overwrite = params.get("overwrite", "true").lower() not in ("false", "0")
        parent = params.get("parent_rev")
        if not (parent == current_rev(shown) or (parent is None and overwrite)):
            shown = conflicted_name(shown)
            real = local(shown)
    os.makedirs(os.path.dirname(real), exist_ok=True)
    if staged is not None:
        shutil.move(staged, real)
    else:
        with open(real, "wb") as f:
            f.write(data)
    size = os.path.getsize(real)
    if size <= KEPT_REVISION_BYTES:
        kept = data if data is not None else open(real, "rb").read()
    else:
        kept = None
    STATE["revisions"].setdefault(shown.lower(), []).append(
        {"rev": uuid.uuid4().hex[:10], "data": kept, "size": size, "modified": time.time()})
    record_change(shown)
    return json_answer(metadata(shown))


@route("files_put")
def files_put(h, rest, params):
    return store_file(rooted(rest), params, data=h.body)


@route("chunked_upload")
def chunked_upload(h, rest, params):
    try:
        offset = int(params.get("offset", "0"))
    except ValueError:
        raise APIError(400, "Invalid offset")
    upload_id = params.get("upload_id")
    if upload_id is None:
        upload_id = uuid.uuid4().hex[:22]
        STATE["uploads"][upload_id] = {"file": os.path.join(STATE["staging"], upload_id), "offset": 0, "expires": 0}
        open(STATE["uploads"][upload_id]["file"], "wb").close()
    upload = STATE["uploads"].get(upload_id)
    if upload is None or upload["expires"] and upload["expires"] < time.time():
        raise APIError(404, "The upload_id was not found or has expired")
    if offset != upload["offset"]:
        return json_answer({"error": "Submitted input out of alignment: expected offset %d" % upload["offset"],
                            "upload_id": upload_id, "offset": upload["offset"]}, 400)
    with open(upload["file"], "ab") as f:
        f.write(h.body)
    upload["offset"] += len(h.body)
    upload["expires"] = time.time() + 86400
    return json_answer({"upload_id": upload_id, "offset": upload["offset"], "expires": rfc1123(upload["expires"])})


@route("commit_chunked_upload")
def commit_chunked_upload(h, rest, params):
    path = rooted(rest)
    upload = STATE["uploads"].get(params.get("upload_id"))
    if upload is None or upload["expires"] < time.time():
        raise APIError(400, "Invalid upload_id")
    answer = store_file(path, params, staged=upload["file"])
    del STATE["uploads"][params["upload_id"]]
    return answer


# The handler of /1/ and of the controls.

def find_route(path):
    """The route name and the rest of the path: the longest registered prefix of segments."""
    segments = path.split("/")
    for n in range(len(segments), 0, -1):
        name = "/".join(segments[:n])
        if name in ROUTES:
            return name, "/".join(segments[n:])
    return None, None


def take_fault(path):
    for fault in STATE["faults"]:
        if path.startswith(fault["path"]) and fault["times"] != 0:
            if fault["skip"] > 0:
                fault["skip"] -= 1
                continue
            fault["times"] -= 1
            return dict(fault)
    return None


def api(h, q):
    entry = {"answered": False}
    try:
        serve_api(h, entry)
    finally:
        with LOCK:
            entry["answered"] = True


def serve_api(h, entry):
    """Answers one /1/ request, noted in `entry` of the received list."""
    raw_path = h.url.path
    parts = []
    h.read_body(parts.append)
    body = b"".join(parts)
    params = {k: v[-1] for k, v in urllib.parse.parse_qs(h.url.query, keep_blank_values=True).items()}
    if h.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
        params.update({k: v[-1] for k, v in urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True).items()})
    path = urllib.parse.unquote(raw_path)
    with LOCK:
        entry.update({"method": h.command, "path": path, "raw_path": raw_path, "params": params,
                      "query": sorted(urllib.parse.parse_qs(h.url.query, keep_blank_values=True)),
                      "host": h.headers.get("Host"), "user_agent": h.headers.get("User-Agent"),
                      "content_length": h.headers.get("Content-Length"),
                      "content_type": h.headers.get("Content-Type"), "body_bytes": len(body)})
        STATE["received"].append(entry)
        fault = take_fault(path)
    if fault and fault["kind"] == "fail":
        body = fault["body"].encode() if fault["body"] is not None else json.dumps({"error": fault["error"]}).encode()
        h.respond(fault["status"], body, [("Content-Type", "text/javascript")])
        return
    h.body = body
    name, rest = find_route(path[len("/1/"):])
    try:
        if name is None:
            raise APIError(404, "Unknown API call")
        with LOCK:
            if name not in ("oauth/request_token", "oauth/authorize", "oauth/access_token"):
                check_signature(h, params, "access")
            status, answer, headers = ROUTES[name](h, rest, params)
    except APIError as e:
        status, answer, headers = e.status, json.dumps({"error": e.error}).encode(), [("Content-Type", "text/javascript")]
    if fault and fault["kind"] in ("stall", "drop"):
        h.send_response(status)
        for header in headers:
            h.send_header(*header)
        h.send_header("Content-Length", str(len(answer)))
        h.end_headers()
        if fault["kind"] == "stall":
            h.wfile.flush()
            time.sleep(fault["seconds"])
            h.close_connection = True
            return
        h.wfile.write(answer[:fault["after"]])
        h.reset_connection()
    h.respond(status, answer, headers)


def control(h, q):
    h.read_body()
    command = h.url.path.strip("/").split("/")[1]
    arg = lambda name, default=None, kind=str: base.param(q, name, default, kind)  # noqa: E731
    with LOCK:
        if command == "received":
            return h.respond(200, json.dumps(STATE["received"]).encode(), [("Content-Type", "application/json")])
        if command == "clear":
            STATE["received"].clear()
        elif command == "heal":
            STATE["faults"].clear()
        elif command in ("fail", "stall", "drop"):
            STATE["faults"].append({"path": arg("path"), "kind": command, "status": arg("status", 500, int),
                                    "error": arg("error", "Internal Server Error"), "body": arg("body"), "times": arg("times", -1, int),
                                    "seconds": arg("seconds", 60, float), "after": arg("after", 1000, int),
                                    "skip": arg("skip", 0, int)})
        elif command == "expire":
            STATE["access_tokens"].clear()
        elif command == "expire-uploads":
            for upload in STATE["uploads"].values():
                upload["expires"] = 1
        elif command == "omit-uid":
            STATE["omit_uid"] = arg("omit", "1") == "1"
        elif command == "delta-page":
            STATE["delta_page"] = arg("size", 1000, int)
        else:
            return h.respond(404, b"no such control\n")
    h.respond(200, b"ok\n", [("Content-Type", "text/plain")])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--app-key", default="appkey")
    parser.add_argument("--app-secret", default="appsecret")
    parser.add_argument("--uid", default="12345")
    args = parser.parse_args()
    STATE.update(folder=os.path.abspath(args.folder), app_key=args.app_key, app_secret=args.app_secret, uid=args.uid,
                 staging=tempfile.mkdtemp(prefix="dropbox-v1-uploads-"))
    signal.signal(signal.SIGTERM, lambda *_: (shutil.rmtree(STATE["staging"], ignore_errors=True), os._exit(0)))

    base.ROUTES.clear()
    base.ROUTES["1"] = api
    base.ROUTES["_control"] = control
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.certs, "leaf.pem"), os.path.join(args.certs, "leaf.key"))
    context.set_alpn_protocols(["http/1.1"])
    servers = {"https": base.TLSServer(("127.0.0.1", 0), base.Handler, context),
               "http": base.Server(("127.0.0.1", 0), base.Handler)}
    for server in servers.values():
        threading.Thread(target=base.serve, args=(server,), daemon=True).start()
    print(json.dumps({name: server.server_address[1] for name, server in servers.items()}), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
