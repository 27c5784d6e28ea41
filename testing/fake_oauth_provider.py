#!/usr/bin/python3
"""A fake OAuth 1.0a service provider for the tests, on the loopback test server.

    fake_oauth_provider.py [--certs DIR]

Serves everything http_test_server.py does, plus, under /oauth/ on every port:

  request_token   signed with the consumer secret alone; answers oauth_token, oauth_token_secret
                  and (1.0a, when an oauth_callback came) oauth_callback_confirmed=true
  authorize       ?oauth_token=T: the user approves T; the page shows the verifier, or with a
                  callback other than "oob" the answer is a redirect to it carrying the verifier
  access_token    signed with the request token; needs it approved and (1.0a) the verifier;
                  answers the access token, optionally with oauth_expires_in and
                  oauth_session_handle; with oauth_session_handle instead, a new access token
  resource        the protected resource (GET or POST), signed with an access token; echoes the
                  request's own parameters as JSON
  control         ?setting=value...: changes behaviour (see CONTROLS); reset=1 starts afresh
  log             the requests seen so far, as JSON

Every signature is checked here from RFC 5849's rules (HMAC-SHA1 with Python's hmac, PLAINTEXT);
a wrong one gets 401 with "oauth_problem=signature_invalid". Consumer key "vemo-consumer", secret
"vemo consumer&secret".
"""

import base64
import hashlib
import hmac
import json
import secrets
import sys
import threading
import time
import urllib.parse

import http_test_server as base

CONSUMERS = {"vemo-consumer": "vemo consumer&secret"}
LOCK = threading.Lock()
STATE = {}


def reset():
    STATE.clear()
    STATE.update({
        "request_tokens": {},   # token -> {"secret", "callback", "approved", "verifier"}
        "access_tokens": {},    # token -> secret
        "sessions": {},         # session handle -> access token
        "nonces": set(),
        "log": [],
        # Controls:
        "confirm_callback": True,    # answer 1.0a: oauth_callback_confirmed, verifier required
        "expires_in": None,          # oauth_expires_in sent with access tokens
        "session_handle": False,     # send oauth_session_handle with access tokens
        "auth_url": None,            # xoauth_request_auth_url sent with request tokens
        "fail": {},                  # endpoint -> "drop" | "problem:NAME" (once)
        "rejected": set(),           # tokens answered with token_rejected
    })


reset()


def enc(text):
    return urllib.parse.quote(text, safe="-._~")


def base_string_uri(h, tls):
    host = (h.headers.get("Host") or "").lower()
    scheme = "https" if tls else "http"
    if (scheme, host.rsplit(":", 1)[-1]) in (("http", "80"), ("https", "443")):
        host = host.rsplit(":", 1)[0]
    return "%s://%s%s" % (scheme, host, h.url.path)


def request_parameters(h):
    """(name, value) pairs of the query and a form body, decoded, in arrival order."""
    pairs = urllib.parse.parse_qsl(h.url.query, keep_blank_values=True)
    chunks = []
    h.read_body(chunks.append)
    if h.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
        pairs += urllib.parse.parse_qsl(b"".join(chunks).decode(), keep_blank_values=True)
    return pairs


def signature_problem(h, pairs, token_secret):
    """None when the request's signature is right, else the oauth_problem to answer."""
    params = dict(pairs)
    consumer_secret = CONSUMERS.get(params.get("oauth_consumer_key"))
    if consumer_secret is None:
        return "consumer_key_unknown"
    method = params.get("oauth_signature_method")
    signature = params.get("oauth_signature")
    if signature is None:
        return "parameter_absent"
    key = enc(consumer_secret) + "&" + enc(token_secret)
    if method == "PLAINTEXT":
        expected = key
    elif method == "HMAC-SHA1":
        normalized = sorted((enc(n), enc(v)) for n, v in pairs if n != "oauth_signature")
        text = "&".join("%s=%s" % pair for pair in normalized)
        base_text = "&".join([h.command, enc(base_string_uri(h, h.server.tls)), enc(text)])
        digest = hmac.new(key.encode(), base_text.encode(), hashlib.sha1).digest()
        expected = base64.b64encode(digest).decode()
    else:
        return "signature_method_rejected"
    if not hmac.compare_digest(expected, signature):
        return "signature_invalid"
    nonce = (params.get("oauth_timestamp"), params.get("oauth_nonce"))
    if nonce in STATE["nonces"]:
        return "nonce_used"
    STATE["nonces"].add(nonce)
    return None


def answer(h, status, fields, note):
    body = urllib.parse.urlencode(fields, quote_via=urllib.parse.quote).encode()
    STATE["log"][-1].update({"status": status, "note": note})
    h.respond(status, body, [("Content-Type", "application/x-www-form-urlencoded")])


def problem(h, name):
    answer(h, 401, [("oauth_problem", name)], name)


def drop(h):
    # A status line first: a client may resend a request that got no complete line of an answer
    # on a connection it had reused, and this must reach it as the failure it is.
    STATE["log"][-1].update({"status": 0, "note": "dropped"})
    h.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n")
    h.wfile.flush()
    time.sleep(0.05)  # a reset discards what the peer has not read yet
    h.reset_connection()


def injected_failure(h, endpoint):
    """Answers with the failure set for the endpoint's next request, if any; True when it did."""
    failure = STATE["fail"].pop(endpoint, None)
    if failure == "drop":
        drop(h)
    elif failure:
        problem(h, failure.split(":", 1)[1])
    return failure is not None


def request_token(h, pairs, params):
    if injected_failure(h, "request_token"):
        return
    bad = signature_problem(h, pairs, "")
    if bad:
        return problem(h, bad)
    if "oauth_token" in params:
        return problem(h, "token_rejected")
    token, secret = "rt-" + secrets.token_hex(6), "rs/" + secrets.token_hex(6)
    callback = params.get("oauth_callback")
    STATE["request_tokens"][token] = {"secret": secret, "callback": callback, "approved": False,
                                      "verifier": None}
    fields = [("oauth_token", token), ("oauth_token_secret", secret)]
    if STATE["confirm_callback"] and callback is not None:
        fields.append(("oauth_callback_confirmed", "true"))
    if STATE["auth_url"]:
        fields.append(("xoauth_request_auth_url", STATE["auth_url"]))
    answer(h, 200, fields, "request token")


def authorize(h, pairs, params):
    token = params.get("oauth_token")
    entry = STATE["request_tokens"].get(token)
    if entry is None:
        STATE["log"][-1].update({"status": 404, "note": "unknown token"})
        return h.respond(404, b"unknown request token\n", [("Content-Type", "text/plain")])
    entry["approved"] = True
    entry["verifier"] = "v-" + secrets.token_hex(4)
    STATE["log"][-1].update({"status": 200, "note": "approved"})
    callback = entry["callback"] if STATE["confirm_callback"] else params.get("oauth_callback")
    if callback and callback != "oob":
        location = callback + ("&" if "?" in callback else "?") + urllib.parse.urlencode(
            {"oauth_token": token, "oauth_verifier": entry["verifier"]})
        return h.respond(302, b"", [("Location", location)])
    h.respond(200, ("approved\nverifier: %s\n" % entry["verifier"]).encode(), [("Content-Type", "text/plain")])


def access_token(h, pairs, params):
    if injected_failure(h, "access_token"):
        return
    token = params.get("oauth_token")
    if token in STATE["rejected"]:
        return problem(h, "token_rejected")
    handle = params.get("oauth_session_handle")
    if handle is not None:
        if token not in STATE["access_tokens"] or STATE["sessions"].get(handle) != token:
            return problem(h, "token_rejected")
        bad = signature_problem(h, pairs, STATE["access_tokens"][token])
        if bad:
            return problem(h, bad)
        del STATE["access_tokens"][token]
        return issue_access_token(h, handle, "refreshed")
    entry = STATE["request_tokens"].get(token)
    if entry is None:
        return problem(h, "token_rejected")
    bad = signature_problem(h, pairs, entry["secret"])
    if bad:
        return problem(h, bad)
    if not entry["approved"]:
        return problem(h, "permission_unknown")
    if STATE["confirm_callback"] and params.get("oauth_verifier") != entry["verifier"]:
        return problem(h, "verifier_invalid")
    del STATE["request_tokens"][token]
    handle = "sh-" + secrets.token_hex(6) if STATE["session_handle"] else None
    issue_access_token(h, handle, "access token")


def issue_access_token(h, handle, note):
    token, secret = "at-" + secrets.token_hex(6), "as&" + secrets.token_hex(6)
    STATE["access_tokens"][token] = secret
    fields = [("oauth_token", token), ("oauth_token_secret", secret)]
    if handle:
        STATE["sessions"][handle] = token
        fields.append(("oauth_session_handle", handle))
    if STATE["expires_in"] is not None:
        fields.append(("oauth_expires_in", STATE["expires_in"]))
    answer(h, 200, fields, note)


def resource(h, pairs, params):
    token = params.get("oauth_token")
    if token in STATE["rejected"] or token not in STATE["access_tokens"]:
        return problem(h, "token_rejected")
    bad = signature_problem(h, pairs, STATE["access_tokens"][token])
    if bad:
        return problem(h, bad)
    own = {n: v for n, v in pairs if not n.startswith("oauth_")}
    STATE["log"][-1].update({"status": 200, "note": "resource"})
    body = json.dumps({"method": h.command, "parameters": own}, sort_keys=True, ensure_ascii=False).encode()
    h.respond(200, body, [("Content-Type", "application/json; charset=utf-8")])


CONTROLS = {
    "confirm_callback": lambda v: STATE.__setitem__("confirm_callback", v == "1"),
    "expires_in": lambda v: STATE.__setitem__("expires_in", v or None),
    "session_handle": lambda v: STATE.__setitem__("session_handle", v == "1"),
    "auth_url": lambda v: STATE.__setitem__("auth_url", v or None),
    # ENDPOINT:drop or ENDPOINT:problem:NAME, for the next request to that endpoint
    "fail": lambda v: STATE["fail"].__setitem__(v.split(":", 1)[0], v.split(":", 1)[1]),
    "reject": lambda v: STATE["rejected"].add(v),
}

ENDPOINTS = {"request_token": request_token, "authorize": authorize, "access_token": access_token,
             "resource": resource}


@base.register("oauth")
def oauth(h, q):
    segments = h.url.path.strip("/").split("/")
    name = segments[1] if len(segments) > 1 else ""
    with LOCK:
        if name == "control":
            h.read_body()
            if "reset" in q:
                reset()
            for key, values in q.items():
                if key in CONTROLS:
                    for value in values:
                        CONTROLS[key](value)
            return h.respond(200, b"ok\n", [("Content-Type", "text/plain")])
        if name == "log":
            h.read_body()
            return h.respond(200, json.dumps(STATE["log"]).encode(), [("Content-Type", "application/json")])
        endpoint = ENDPOINTS.get(name)
        if endpoint is None:
            h.read_body()
            return h.respond(404, b"no such endpoint\n", [("Content-Type", "text/plain")])
        pairs = request_parameters(h)
        params = dict(pairs)
        STATE["log"].append({"endpoint": name, "method": h.command, "parameters": params,
                             "time": time.time()})
        endpoint(h, pairs, params)


if __name__ == "__main__":
    base.main()
