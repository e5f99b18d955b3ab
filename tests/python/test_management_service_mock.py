"""Keeps the management-service mock (tests/mocks/management_service.py) working from pytest."""
import os
import subprocess
import sys

import pytest

from conftest import management_protos_dir

grpc = pytest.importorskip("grpc")  # the mock and these checks run on Debian's grpcio

SECRET = {"secret": {"id": "s1"},
          "values": {"type": "exchange",
                     "data": {"exchange": "BYBIT_LINEAR", "api_key": "k", "api_secret": "s", "environment": "Testnet"}}}


@pytest.fixture(scope="module")
def pb():
    sys.path.insert(0, management_protos_dir())
    from zv.management import services_pb2
    return services_pb2


def call(channel, pb, token):
    method = channel.unary_unary("/zv.management.services.SecretService/GetSecretsByUser",
                                 request_serializer=pb.GetSecretsByUserRequest.SerializeToString,
                                 response_deserializer=pb.GetSecretsByUserResponse.FromString)
    metadata = [("authorization", f"Token {token}")] if token is not None else []
    return method(pb.GetSecretsByUserRequest(), metadata=metadata, timeout=60)


@pytest.mark.parametrize("token, served", [("test-token", True), ("other", False), (None, False)])
def test_serves_the_script_only_to_the_token(management_mock, pb, token, served):
    mock = management_mock(script={"secrets": [SECRET]})
    with grpc.insecure_channel(f"127.0.0.1:{mock.port}") as channel:
        if served:
            answer = call(channel, pb, token)
            assert [s.secret.id for s in answer.secrets] == ["s1"]
            assert answer.secrets[0].values["data"].struct_value.fields["api_key"].string_value == "k"
        else:
            with pytest.raises(grpc.RpcError) as refused:
                call(channel, pb, token)
            assert refused.value.code() == grpc.StatusCode.UNAUTHENTICATED
    calls = mock.calls()
    assert len(calls) == 1
    assert calls[0]["method"] == "/zv.management.services.SecretService/GetSecretsByUser"
    assert calls[0]["metadata"].get("authorization") == ([f"Token {token}"] if token is not None else None)


def test_serves_tls_with_a_throw_away_ca(management_mock, pb, tmp_path):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=tmp_path)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
            "-subj", "/CN=Test CA", "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost",
            "-keyout", "server.key", "-out", "server.csr")
    (tmp_path / "san.ext").write_text("subjectAltName=DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
            "-extfile", "san.ext", "-out", "server.pem")
    mock = management_mock(script={"secrets": [SECRET]},
                           tls=(str(tmp_path / "server.pem"), str(tmp_path / "server.key")))
    assert mock.url("localhost") == f"https://localhost:{mock.port}"
    credentials = grpc.ssl_channel_credentials((tmp_path / "ca.pem").read_bytes())
    with grpc.secure_channel(f"localhost:{mock.port}", credentials) as channel:
        assert len(call(channel, pb, "test-token").secrets) == 1
