"""An independent ICE peer (aioice) for the transport's interop test.

Gathers on 127.0.0.1 only, prints its ufrag, pwd and candidates as one JSON
line, reads the other side's as one JSON line, connects as the controlled
agent and echoes every datagram back until it reads "bye" on stdin or its
own deadline passes. Every wait is bounded, so it always ends by itself.
"""
import asyncio
import json
import sys

import aioice.ice as ice
from aioice.candidate import Candidate

DEADLINE = 20.0  # seconds this peer lives at most

# Loopback only: the test never sends beyond this machine's loopback.
ice.get_host_addresses = lambda use_ipv4=True, use_ipv6=False: ["127.0.0.1"]


async def read_line(loop):
    return await loop.run_in_executor(None, sys.stdin.readline)


async def main():
    loop = asyncio.get_running_loop()
    conn = ice.Connection(ice_controlling=False, use_ipv6=False)
    await conn.gather_candidates()
    print(json.dumps({
        "ufrag": conn.local_username,
        "pwd": conn.local_password,
        "candidates": ["candidate:" + c.to_sdp() for c in conn.local_candidates],
    }), flush=True)
    remote = json.loads(await read_line(loop))
    conn.remote_username = remote["ufrag"]
    conn.remote_password = remote["pwd"]
    for c in remote["candidates"]:
        text = c[len("candidate:"):] if c.startswith("candidate:") else c
        await conn.add_remote_candidate(Candidate.from_sdp(text))
    await conn.add_remote_candidate(None)
    await conn.connect()
    print(json.dumps({"connected": True}), flush=True)

    async def echo():
        while True:
            data = await conn.recv()
            await conn.send(data)

    echo_task = asyncio.ensure_future(echo())
    bye = asyncio.ensure_future(read_line(loop))
    await asyncio.wait([echo_task, bye], return_when=asyncio.FIRST_COMPLETED)
    echo_task.cancel()
    await conn.close()


try:
    asyncio.run(asyncio.wait_for(main(), DEADLINE))
except Exception as e:  # the test reads the exit code and stderr
    print("aioice peer: %s" % e, file=sys.stderr)
    sys.exit(1)
