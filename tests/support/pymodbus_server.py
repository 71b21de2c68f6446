#!/usr/bin/python3
"""Modbus RTU slave on a serial device, served by Debian's pymodbus (run with /usr/bin/python3).

    /usr/bin/python3 pymodbus_server.py --port /path/to/pty [--baud 9600] [--stations 1,17]
    /usr/bin/python3 pymodbus_server.py --tcp PORT [--stations 1,17]

With --tcp it serves the same RTU frames on a TCP stream on 127.0.0.1 (RTU over TCP).

Prints "READY <port>" on standard output once the port is open, then serves until it is
terminated (SIGTERM or SIGINT). Addresses are wire addresses (0-based). Every station listed gets
its own copy of this map; requests for other stations get no answer, and items outside the
tables get exception 2 (illegal data address).

    coils              0..99   coil i is on when i % 3 == 0
    discrete inputs    0..99   input i is on when i % 2 == 1
    input registers    0..99   register i = 0x3000 + i, except
    holding registers  0..99   register i = 0x4000 + i, except (both tables)
        10: 0x1234    11: 0x8001    12: 0x12AB    13: 0xFFFF
        20: 0x0000    21: 0x3FC0    (registers 20, 21: the float 1.5, low word first)
        30: 0x5678    31: 0x1234    (registers 30, 31: 0x12345678, low word first)
"""

import argparse
import asyncio
import logging
import signal
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.transaction import ModbusRtuFramer

ITEMS = 100
SPECIAL = {10: 0x1234, 11: 0x8001, 12: 0x12AB, 13: 0xFFFF, 20: 0x0000, 21: 0x3FC0,
           30: 0x5678, 31: 0x1234}


def registers(base):
    return [SPECIAL.get(i, base + i) for i in range(ITEMS)]


def station_context():
    return ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [int(i % 3 == 0) for i in range(ITEMS)]),
        di=ModbusSequentialDataBlock(0, [int(i % 2 == 1) for i in range(ITEMS)]),
        ir=ModbusSequentialDataBlock(0, registers(0x3000)),
        hr=ModbusSequentialDataBlock(0, registers(0x4000)),
        zero_mode=True)


async def serve(args):
    stations = [int(s) for s in args.stations.split(",")]
    context = ModbusServerContext(slaves={s: station_context() for s in stations}, single=False)
    if args.tcp:
        server = await StartAsyncTcpServer(context=context, framer=ModbusRtuFramer,
                                           address=("127.0.0.1", args.tcp), defer_start=True)
        asyncio.create_task(server.serve_forever())
        while server.server is None:
            await asyncio.sleep(0.01)
        print(f"READY tcp {args.tcp}", flush=True)
    else:
        server = await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer,
                                              port=args.port, baudrate=args.baud,
                                              defer_start=True)
        await server.start()
        if server.transport is None:
            sys.exit(f"cannot open {args.port}")
        print(f"READY {args.port}", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    await server.shutdown()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--port")
    where.add_argument("--tcp", type=int)
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--stations", default="1")
    args = parser.parse_args()
    logging.getLogger().setLevel(logging.CRITICAL)  # pymodbus logs every exception it sends
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
