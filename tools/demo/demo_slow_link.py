#!/usr/bin/python3
"""A slow link in front of the demo's update server, so that the player sees the launcher check for updates.

Usage: demo_slow_link.py PORT TARGET_PORT SECONDS
For the first SECONDS the port takes no connection: its listener's backlog is full, so a launcher's
connection attempt waits (its system retries), as on a slow network. Afterwards every connection is
passed on, both ways, to the update server on TARGET_PORT. Everything stays on 127.0.0.1.
"""
import asyncio
import socket
import sys
import time


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def serve(listener, target_port):
    async def handle(reader, writer):
        try:
            target_reader, target_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            writer.close()
            return
        await asyncio.gather(pipe(reader, target_writer), pipe(target_reader, writer))

    server = await asyncio.start_server(handle, sock=listener)
    async with server:
        await server.serve_forever()


def main():
    port, target_port, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(0)
    filler = socket.create_connection(("127.0.0.1", port))
    time.sleep(seconds)
    accepted, _ = listener.accept()
    accepted.close()
    filler.close()
    asyncio.run(serve(listener, target_port))


if __name__ == "__main__":
    main()
