#!/usr/bin/env python3
"""A loopback stand-in of the three model services the agent CLIs speak: the Anthropic Messages
API, the OpenAI Responses API and the Gemini streamGenerateContent API, each streamed as SSE.

On a first turn it answers with one tool call that creates agent-note.txt in the agent's working
folder; once a tool result comes back it answers a short final text with a usage block. A request
whose text holds "[slow]" is held back after the first part of its final text (for the Responses
API, which codex shows only as whole messages, after the whole message) until a POST /release
(one release lets one such answer go on), so a test can see text arrive while the run is still
under way.

Prints the port it listens on as its first line; ends when its standard input closes.
"""
import json
import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

NOTE_FILE = "agent-note.txt"
NOTE_TEXT = "written by the agent\n"
FINAL_FIRST = "Created agent-note.txt"
FINAL_SECOND = " in the working folder."
# Usage figures no estimate would give.
INPUT_TOKENS = 2468
OUTPUT_TOKENS = 112
CACHE_READ_TOKENS = 1200
CACHE_WRITE_TOKENS = 300

releases = threading.Semaphore(0)
log_folder = os.environ.get("MODEL_STAND_IN_LOG")
log_lock = threading.Lock()
log_count = [0]


def log_request(path, body):
    if not log_folder:
        return
    with log_lock:
        log_count[0] += 1
        name = os.path.join(log_folder, "%03d.json" % log_count[0])
    with open(name, "w") as out:
        json.dump({"path": path, "body": body}, out, indent=1)


def working_folder(text):
    for pattern in (r"Working directory: (/[^\s\"\\]+)", r"<cwd>(/[^<]+)</cwd>",
                    r"working in the directory: (/[^\s\"\\]+)", r"directory: (/[^\s\"\\]+)"):
        found = re.search(pattern, text)
        if found:
            return found.group(1).rstrip(".")
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw or b"{}"), raw.decode("utf-8", "replace")
        except ValueError:
            return {}, raw.decode("utf-8", "replace")

    def send_json(self, value, status=200):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def start_stream(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def event(self, data, name=None):
        chunk = ("event: %s\n" % name if name else "") + "data: " + json.dumps(data) + "\n\n"
        self.wfile.write(chunk.encode())
        self.wfile.flush()

    def final_parts(self, text):
        if "[slow]" in text:
            return [FINAL_FIRST, FINAL_SECOND]
        return [FINAL_FIRST + FINAL_SECOND]

    def wait_between_parts(self, index):
        if index > 0:
            releases.acquire(timeout=60)

    def do_GET(self):
        self.send_json({"models": [], "data": []})

    def do_POST(self):
        path = self.path.split("?")[0]
        if path == "/release":
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            releases.release()
            return self.send_json({})
        body, text = self.read_body()
        log_request(self.path, body)
        if path.endswith("/count_tokens"):
            return self.send_json({"input_tokens": INPUT_TOKENS})
        if path.endswith(":countTokens"):
            return self.send_json({"totalTokens": INPUT_TOKENS})
        if path.endswith("/messages"):
            return self.anthropic(body, text)
        if path.endswith("/responses"):
            return self.openai(body, text)
        if ":streamGenerateContent" in path or ":generateContent" in path:
            return self.gemini(body, text, ":streamGenerateContent" in path)
        self.send_json({"error": {"message": "unknown path " + path}}, 404)

    # Anthropic Messages API.
    def anthropic(self, body, text):
        answered = '"tool_result"' in text
        tools = [tool.get("name") for tool in body.get("tools") or []]
        if not body.get("stream"):
            return self.send_json({
                "id": "msg_side", "type": "message", "role": "assistant", "model": body.get("model", "m"),
                "content": [{"type": "text", "text": "Note"}], "stop_reason": "end_turn",
                "stop_sequence": None, "usage": {"input_tokens": 10, "output_tokens": 2}})
        self.start_stream()
        usage = {"input_tokens": INPUT_TOKENS, "output_tokens": 1,
                 "cache_read_input_tokens": CACHE_READ_TOKENS,
                 "cache_creation_input_tokens": CACHE_WRITE_TOKENS}
        self.event({"type": "message_start", "message": {
            "id": "msg_%d" % (2 if answered else 1), "type": "message", "role": "assistant",
            "model": body.get("model", "m"), "content": [], "stop_reason": None, "stop_sequence": None,
            "usage": usage}}, "message_start")
        if not answered and "Write" in tools:
            folder = working_folder(text) or "."
            arguments = json.dumps({"file_path": os.path.join(folder, NOTE_FILE), "content": NOTE_TEXT})
            self.event({"type": "content_block_start", "index": 0, "content_block": {
                "type": "tool_use", "id": "toolu_01", "name": "Write", "input": {}}}, "content_block_start")
            self.event({"type": "content_block_delta", "index": 0, "delta": {
                "type": "input_json_delta", "partial_json": arguments}}, "content_block_delta")
            stop = "tool_use"
        else:
            self.event({"type": "content_block_start", "index": 0, "content_block": {
                "type": "text", "text": ""}}, "content_block_start")
            for index, part in enumerate(self.final_parts(text)):
                self.wait_between_parts(index)
                self.event({"type": "content_block_delta", "index": 0, "delta": {
                    "type": "text_delta", "text": part}}, "content_block_delta")
            stop = "end_turn"
        self.event({"type": "content_block_stop", "index": 0}, "content_block_stop")
        self.event({"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                    "usage": {"output_tokens": OUTPUT_TOKENS}}, "message_delta")
        self.event({"type": "message_stop"}, "message_stop")

    # OpenAI Responses API.
    def openai(self, body, text):
        answered = '"function_call_output"' in text or '"custom_tool_call_output"' in text
        self.start_stream()
        self.event({"type": "response.created", "response": {"id": "resp_1", "status": "in_progress",
                                                             "output": []}}, "response.created")
        if not answered:
            arguments = json.dumps({"cmd": "printf '%s' > %s" % (NOTE_TEXT.strip(), NOTE_FILE)})
            item = {"type": "function_call", "id": "fc_1", "call_id": "call_1", "name": "exec_command",
                    "arguments": arguments, "status": "completed"}
            self.event({"type": "response.output_item.added", "output_index": 0,
                        "item": dict(item, arguments="", status="in_progress")}, "response.output_item.added")
            self.event({"type": "response.output_item.done", "output_index": 0, "item": item},
                       "response.output_item.done")
        else:
            parts = self.final_parts(text)
            self.event({"type": "response.output_item.added", "output_index": 0, "item": {
                "type": "message", "id": "msg_1", "role": "assistant", "status": "in_progress",
                "content": []}}, "response.output_item.added")
            for part in parts:
                self.event({"type": "response.output_text.delta", "item_id": "msg_1", "output_index": 0,
                            "content_index": 0, "delta": part}, "response.output_text.delta")
            item = {"type": "message", "id": "msg_1", "role": "assistant", "status": "completed",
                    "content": [{"type": "output_text", "text": "".join(parts), "annotations": []}]}
            self.event({"type": "response.output_item.done", "output_index": 0, "item": item},
                       "response.output_item.done")
            self.wait_between_parts(len(parts) - 1)
        self.event({"type": "response.completed", "response": {
            "id": "resp_1", "status": "completed", "output": [],
            "usage": {"input_tokens": INPUT_TOKENS, "input_tokens_details": {"cached_tokens": CACHE_READ_TOKENS},
                      "output_tokens": OUTPUT_TOKENS, "output_tokens_details": {"reasoning_tokens": 0},
                      "total_tokens": INPUT_TOKENS + OUTPUT_TOKENS}}}, "response.completed")

    # Gemini generateContent / streamGenerateContent.
    def gemini(self, body, text, stream):
        answered = '"functionResponse"' in text
        tools = [declaration.get("name") for tool in body.get("tools") or []
                 for declaration in tool.get("functionDeclarations") or []]
        usage = {"promptTokenCount": INPUT_TOKENS, "candidatesTokenCount": OUTPUT_TOKENS,
                 "cachedContentTokenCount": CACHE_READ_TOKENS, "totalTokenCount": INPUT_TOKENS + OUTPUT_TOKENS}

        def chunk(parts, finished):
            candidate = {"content": {"role": "model", "parts": parts}, "index": 0}
            if finished:
                candidate["finishReason"] = "STOP"
            value = {"candidates": [candidate], "modelVersion": "stand-in"}
            if finished:
                value["usageMetadata"] = usage
            return value

        if not stream:
            # Side requests (routing, next speaker) want a small JSON answer.
            return self.send_json(chunk([{"text": json.dumps({"next_speaker": "user", "reasoning": "done",
                                                              "model_choice": "flash", "complexity_reasoning": "small", "complexity_score": 1})}], True))
        self.start_stream()
        if not answered and "write_file" in tools:
            folder = working_folder(text) or "."
            call = {"functionCall": {"name": "write_file", "args": {
                "file_path": os.path.join(folder, NOTE_FILE), "content": NOTE_TEXT}}}
            self.event(chunk([call], True))
        else:
            parts = self.final_parts(text)
            for index, part in enumerate(parts):
                self.wait_between_parts(index)
                self.event(chunk([{"text": part}], index == len(parts) - 1))


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
