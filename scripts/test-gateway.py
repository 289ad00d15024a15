#!/usr/bin/env python3
"""A stand-in Tessaline gateway on 127.0.0.1 for trying the tool by hand.

GET /v1/check answers 200 for any bearer key except "bad" (401); GET /v1/models
answers a small catalogue. Usage: scripts/test-gateway.py [port]  (default 8787)
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

CATALOGUE = {
    "data": [
        {"id": "alpha-1", "display_name": "Alpha One", "context_window": 200000,
         "tessaline": {"opencode_provider_id": "tessaline", "opencode_npm": "@ai-sdk/openai-compatible",
                       "opencode_model_id": "alpha", "input_modalities": ["text", "image"],
                       "output_modalities": ["text"]}},
        {"id": "beta-2",
         "tessaline": {"opencode_provider_id": "tessaline-anth", "opencode_npm": "@ai-sdk/anthropic",
                       "opencode_model_id": "beta"}},
        {"id": "gamma-3", "display_name": "Gamma Three"},
    ]
}


class Gateway(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        key = self.headers.get("Authorization", "")
        if self.path == "/v1/check":
            self.answer(401 if key == "Bearer bad" else 200, b"")
        elif self.path == "/v1/models":
            self.answer(200, json.dumps(CATALOGUE).encode())
        else:
            self.answer(404, b"")

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


if __name__ == "__main__":
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 8787
    print(f"test gateway on http://127.0.0.1:{port}", flush=True)
    HTTPServer(("127.0.0.1", port), Gateway).serve_forever()
