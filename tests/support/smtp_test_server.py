#!/usr/bin/python3
# SMTP peer for the mail tests: one listening port on 127.0.0.1 (plain, STARTTLS or implicit TLS), AUTH
# checked against one user and password (PLAIN/LOGIN) or one bearer token (XOAUTH2). Writes the chosen port to
# <dir>/port, every accepted message to <dir>/msg-N.eml with its envelope in <dir>/msg-N.env, and one line per
# AUTH attempt to <dir>/auth.log. Stops by itself after --lifetime seconds.
import argparse
import asyncio
import base64
import email
import email.policy
import json
import logging
import os
import ssl
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

warnings.simplefilter("ignore")
logging.disable(logging.CRITICAL)

parser = argparse.ArgumentParser()
parser.add_argument("--dir", required=True)
parser.add_argument("--mode", choices=["plain", "starttls", "implicit"], default="starttls")
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--user", default="")
parser.add_argument("--password", default="")
parser.add_argument("--token", default="")
parser.add_argument("--deny-message", default="")
parser.add_argument("--no-auth", action="store_true")
parser.add_argument("--lifetime", type=float, default=120)
args = parser.parse_args()

count = 0


def log_auth(line):
    with open(os.path.join(args.dir, "auth.log"), "a") as f:
        f.write(line + "\n")


def deny():
    if args.deny_message:
        return AuthResult(success=False, handled=False, message=args.deny_message)
    return AuthResult(success=False, handled=False)


def authenticator(server, session, envelope, mechanism, auth_data):
    if not isinstance(auth_data, LoginPassword):
        return AuthResult(success=False, handled=False)
    ok = auth_data.login.decode() == args.user and auth_data.password.decode() == args.password
    log_auth("%s %s %s" % (mechanism, auth_data.login.decode(), "ok" if ok else "denied"))
    return AuthResult(success=True) if ok else deny()


def write_summary(path, envelope):
    # What the tests check, read back by Python's own MIME parser (headers decoded, parts decoded).
    msg = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
    parts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        parts.append({
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset() or "",
            "filename": part.get_filename() or "",
            "disposition": part.get_content_disposition() or "",
            "payload_b64": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
        })
    summary = {
        "mail_from": envelope.mail_from,
        "rcpt_tos": envelope.rcpt_tos,
        "content_type": msg.get_content_type(),
        "headers": {k: str(v) for k, v in msg.items()},
        "parts": parts,
    }
    with open(path, "w") as f:
        json.dump(summary, f)


class Handler:
    async def auth_XOAUTH2(self, server, words):
        if len(words) > 1:
            raw = base64.b64decode(words[1])
        else:
            raw = await server.challenge_auth("")
        if not isinstance(raw, bytes):
            return AuthResult(success=False, handled=False)
        fields = dict(p.split("=", 1) for p in raw.decode().split("\x01") if "=" in p)
        ok = fields.get("auth") == "Bearer " + args.token and args.token != ""
        log_auth("XOAUTH2 %s %s" % (fields.get("user", ""), "ok" if ok else "denied"))
        if ok:
            return AuthResult(success=True, auth_data=fields.get("user", ""))
        await server.challenge_auth(json.dumps({"status": "401"}), encode_to_b64=True)
        return deny()

    async def handle_DATA(self, server, session, envelope):
        global count
        count += 1
        base = os.path.join(args.dir, "msg-%d" % count)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env", "w") as f:
            f.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        write_summary(base + ".json", envelope)
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 OK"


async def main():
    loop = asyncio.get_running_loop()
    ctx = None
    if args.mode != "plain":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
    auth = not args.no_auth
    options = dict(hostname="localhost", auth_required=auth, authenticator=authenticator,
                   enable_SMTPUTF8=True)
    if args.mode == "starttls":
        factory = lambda: SMTP(Handler(), tls_context=ctx, require_starttls=True, **options)
        srv = await loop.create_server(factory, host="127.0.0.1", port=0)
    elif args.mode == "implicit":
        factory = lambda: SMTP(Handler(), auth_require_tls=False, **options)
        srv = await loop.create_server(factory, host="127.0.0.1", port=0, ssl=ctx)
    else:
        factory = lambda: SMTP(Handler(), auth_require_tls=False, **options)
        srv = await loop.create_server(factory, host="127.0.0.1", port=0)
    port = srv.sockets[0].getsockname()[1]
    with open(os.path.join(args.dir, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(args.dir, "port.tmp"), os.path.join(args.dir, "port"))
    await asyncio.sleep(args.lifetime)
    srv.close()


asyncio.run(main())
