#!/usr/bin/python3
"""An independent WebRTC peer for the interop tests: aiortc on loopback.

Run as `/usr/bin/python3 aiortc_peer.py offer|answer|watch`. It speaks JSON lines
on stdin/stdout: the offerer prints {"type": "offer", "sdp": ...} and reads
the answer; the answerer reads the offer and prints its answer. Then it
sends silence (encoded by aiortc's own Opus encoder), receives what the
other side sends, and answers commands. "watch" answers an offer of video
only, sends nothing, and reports the video it receives. Commands:
  {"cmd": "report", "frames": N, "timeout": S}
      waits until N audio frames were received (or S seconds passed) and
      prints {"received", "state", "inbound", "outbound", "remote"}.
  {"cmd": "connected", "timeout": S}
      waits until aiortc's side is connected and every receiving transceiver
      takes packets (DTLS done, SRTP keys set, receiver registered; or S
      seconds passed) and prints {"state", "receiving"}.
  {"cmd": "quit"}
"""
import asyncio
import json
import sys

import aioice.ice

# aioice leaves out 127.0.0.1; these tests run on loopback only.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []

from aiortc import RTCPeerConnection, RTCSessionDescription  # noqa: E402
from aiortc.mediastreams import AudioStreamTrack, MediaStreamError  # noqa: E402
from aiortc.rtcrtpreceiver import RTCRtpReceiver  # noqa: E402

# aiortc turns "connected" as soon as DTLS is done, but registers its
# receivers for packets only after that, in a later step of the same task:
# packets that arrive in between are dropped unseen (no statistics, no NACK
# for a gap among them). Mark each receiver once it is registered so that
# "connected" can wait for it.
_receive = RTCRtpReceiver.receive


async def _receive_and_mark(self, parameters):
    await _receive(self, parameters)
    self.voxharbor_receiving = True


RTCRtpReceiver.receive = _receive_and_mark


def send(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


async def main(role):
    pc = RTCPeerConnection()
    received = 0
    got_frame = asyncio.Event()

    @pc.on("track")
    def on_track(track):
        async def consume():
            nonlocal received
            while True:
                try:
                    await track.recv()
                except MediaStreamError:
                    return
                except Exception:  # an undecodable picture: keep reading
                    continue
                received += 1
                got_frame.set()

        asyncio.ensure_future(consume())

    if role != "watch":
        pc.addTrack(AudioStreamTrack())

    loop = asyncio.get_event_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    if role == "offer":
        await pc.setLocalDescription(await pc.createOffer())
        send({"type": "offer", "sdp": pc.localDescription.sdp})
        msg = json.loads(await reader.readline())
        await pc.setRemoteDescription(RTCSessionDescription(sdp=msg["sdp"], type=msg["type"]))
    else:
        msg = json.loads(await reader.readline())
        await pc.setRemoteDescription(RTCSessionDescription(sdp=msg["sdp"], type=msg["type"]))
        await pc.setLocalDescription(await pc.createAnswer())
        send({"type": "answer", "sdp": pc.localDescription.sdp})

    while True:
        line = await reader.readline()
        if not line:
            break
        cmd = json.loads(line)
        if cmd.get("cmd") == "report":
            deadline = loop.time() + float(cmd.get("timeout", 5))
            want_packets = int(cmd.get("packets", 0))

            async def inbound_packets():
                for s in (await pc.getStats()).values():
                    if s.type == "inbound-rtp":
                        return s.packetsReceived
                return 0

            while want_packets and await inbound_packets() < want_packets and loop.time() < deadline:
                await asyncio.sleep(0.02)
            while received < int(cmd.get("frames", 0)) and loop.time() < deadline:
                got_frame.clear()
                try:
                    await asyncio.wait_for(got_frame.wait(), max(0.0, deadline - loop.time()))
                except asyncio.TimeoutError:
                    break
            report = {"received": received, "state": pc.connectionState,
                      "inbound": {}, "outbound": {}, "remote": {}}
            for s in (await pc.getStats()).values():
                if s.type == "inbound-rtp":
                    report["inbound"] = {"ssrc": s.ssrc, "packetsReceived": s.packetsReceived}
                elif s.type == "outbound-rtp":
                    report["outbound"] = {"ssrc": s.ssrc, "packetsSent": s.packetsSent}
                elif s.type == "remote-inbound-rtp":
                    report["remote"] = {"ssrc": s.ssrc, "packetsLost": s.packetsLost,
                                        "roundTripTime": s.roundTripTime}
            send(report)
        elif cmd.get("cmd") == "connected":
            deadline = loop.time() + float(cmd.get("timeout", 5))

            def receiving():
                return all(getattr(t.receiver, "voxharbor_receiving", False)
                           for t in pc.getTransceivers()
                           if t.currentDirection in ("recvonly", "sendrecv"))

            while (pc.connectionState != "connected" or not receiving()) and loop.time() < deadline:
                await asyncio.sleep(0.01)
            send({"state": pc.connectionState, "receiving": receiving()})
        elif cmd.get("cmd") == "quit":
            break
    await pc.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
