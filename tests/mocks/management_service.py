#!/usr/bin/python3
"""Local mock of the management service (gRPC) for tests and offline runs.

Serves zv.management.services.SecretService/GetSecretsByUser from a script, answers
Unauthenticated when the call's "authorization" is not "Token <token>", and records every call
with its metadata. Listens on 127.0.0.1 only, plain HTTP/2 or TLS (--tls-cert/--tls-key).
Run with Debian's /usr/bin/python3 (grpcio); the messages come from the Python modules generated
at build time from the same .proto files (--protos, default $KORVANE_MANAGEMENT_PYTHON_DIR).
"""
import argparse
import json
import os
import sys
import threading
from concurrent import futures

GET_SECRETS_BY_USER = "/zv.management.services.SecretService/GetSecretsByUser"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--print-port", action="store_true", help="print the bound port as the first stdout line")
    p.add_argument("--protos", default=os.environ.get("KORVANE_MANAGEMENT_PYTHON_DIR"),
                   help="directory of the generated zv/management/*_pb2.py modules")
    p.add_argument("--token", default="test-token", help="expected access token (authorization: Token <token>)")
    p.add_argument("--script", help='JSON file {"secrets": [SecretWithValue JSON...]} or {"raw_response_hex": "..."}')
    p.add_argument("--call-log", help="append every call ({method, metadata}) as one JSON line to this file")
    p.add_argument("--tls-cert", help="PEM certificate chain: serve TLS")
    p.add_argument("--tls-key", help="PEM private key of --tls-cert")
    p.add_argument("--exit-on-stdin-eof", action="store_true", help="exit when stdin closes (parent gone)")
    return p.parse_args()


def main():
    args = parse_args()
    if not args.protos:
        sys.exit("--protos (or KORVANE_MANAGEMENT_PYTHON_DIR) must name the generated Python modules")
    sys.path.insert(0, args.protos)
    import grpc
    from google.protobuf import json_format
    from zv.management import services_pb2

    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    if "raw_response_hex" in script:
        answer = bytes.fromhex(script["raw_response_hex"])
    else:
        response = services_pb2.GetSecretsByUserResponse()
        for secret in script.get("secrets", []):
            json_format.ParseDict(secret, response.secrets.add())
        answer = response.SerializeToString()

    log_lock = threading.Lock()

    def record(method, context):
        if not args.call_log:
            return
        metadata = {}
        for key, value in context.invocation_metadata():
            metadata.setdefault(key, []).append(value if isinstance(value, str) else value.hex())
        with log_lock, open(args.call_log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"method": method, "metadata": metadata}) + "\n")

    def get_secrets_by_user(request, context):
        record(GET_SECRETS_BY_USER, context)
        auth = [v for k, v in context.invocation_metadata() if k == "authorization"]
        if auth != ["Token " + args.token]:
            context.abort(grpc.StatusCode.UNAUTHENTICATED, "invalid access token")
        return answer

    class Handler(grpc.GenericRpcHandler):
        def service(self, details):
            if details.method == GET_SECRETS_BY_USER:
                # raw bytes both ways: the answer may be any byte string the script gives
                return grpc.unary_unary_rpc_method_handler(get_secrets_by_user)
            return None

    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    server.add_generic_rpc_handlers((Handler(),))
    address = f"{args.host}:{args.port}"
    if args.tls_cert:
        with open(args.tls_cert, "rb") as c, open(args.tls_key, "rb") as k:
            credentials = grpc.ssl_server_credentials([(k.read(), c.read())])
        port = server.add_secure_port(address, credentials)
    else:
        port = server.add_insecure_port(address)
    server.start()
    if args.print_port:
        print(port, flush=True)
    if args.exit_on_stdin_eof:
        while os.read(sys.stdin.fileno(), 4096):
            pass
        server.stop(0)
    else:
        server.wait_for_termination()


if __name__ == "__main__":
    main()
