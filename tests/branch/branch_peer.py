"""A branch host for the link tests, on an independent websocket implementation.

branch_peer.py PORT HOST CODE ANSWER_B64 MODE
Pairs at 127.0.0.1:PORT (Host: HOST) with CODE, links with the token, sends hello, then answers every exchange
request with ANSWER_B64 (MODE "answer") or drops the connection on the first one (MODE "drop"). Reads "ping" and
"close" from standard input; prints one line per event: paired, welcome, answered, pong, closed.
"""
import asyncio
import http.client
import json
import sys

import websockets


def say(*words):
    print(*words, flush=True)


async def commands(ws):
    loop = asyncio.get_running_loop()
    while True:
        line = (await loop.run_in_executor(None, sys.stdin.readline)).strip()
        if not line:
            return
        if line == "ping":
            waiter = await ws.ping(b"hb")
            await waiter
            say("pong")
        elif line == "close":
            await ws.close(1000)


async def main():
    port, host, code, answer, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    body = json.dumps({"code": code}).encode()
    conn.putrequest("POST", "/branch/v1/pair", skip_host=True)
    conn.putheader("Host", host)
    conn.putheader("Content-Type", "application/json")
    conn.putheader("Content-Length", str(len(body)))
    conn.endheaders(body)
    resp = conn.getresponse()
    paired = json.loads(resp.read())
    say("paired", resp.status, json.dumps(paired, ensure_ascii=False, separators=(",", ":")))
    if resp.status != 200:
        return
    async with websockets.connect("ws://" + host + "/branch/v1/link", host="127.0.0.1", port=port,
                                  extra_headers={"Authorization": "Bearer " + paired["token"]},
                                  compression=None, ping_interval=None, max_size=2 ** 20) as ws:
        await ws.send(json.dumps({"t": "hello", "proto": 1, "app": "peer-1.0"}))
        say("welcome", await ws.recv())
        control = asyncio.ensure_future(commands(ws))
        try:
            async for message in ws:
                request = json.loads(message)
                if request.get("t") != "x":
                    continue
                if mode == "drop":
                    ws.transport.abort()
                    say("dropped")
                    return
                await ws.send(json.dumps({"t": "r", "id": request["id"], "sent": True, "bytes": answer,
                                          "end": "done"}))
                say("answered", request["addr"], request["until"])
        except websockets.ConnectionClosed:
            pass
        finally:
            control.cancel()
        say("closed", ws.close_code)


if __name__ == "__main__":
    asyncio.run(main())
