#!/usr/bin/python3
"""Opens an encrypted Aegis vault with Python's `cryptography`, the work
aegis_bench times our reader against: parse the file, scrypt the password,
unwrap the master key and decrypt and parse the database. One untimed open
first, then one timed; prints the processor seconds it took (user and system,
as the machine may be busy with other work) and the number of entries.

Usage: aegis_open.py VAULT PASSWORD
"""
import base64
import json
import sys
import time

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt


def open_sealed(key, sealed, params):
    return AESGCM(key).decrypt(bytes.fromhex(params["nonce"]), sealed + bytes.fromhex(params["tag"]), None)


def open_vault(data, password):
    vault = json.loads(data)
    for slot in vault["header"]["slots"]:
        if slot["type"] != 1:
            continue
        derived = Scrypt(salt=bytes.fromhex(slot["salt"]), length=32, n=slot["n"], r=slot["r"],
                         p=slot["p"]).derive(password)
        master_key = open_sealed(derived, bytes.fromhex(slot["key"]), slot["key_params"])
        db = open_sealed(master_key, base64.b64decode(vault["db"]), vault["header"]["params"])
        return json.loads(db)["entries"]
    raise ValueError("no password slot")


data = open(sys.argv[1], "rb").read()
password = sys.argv[2].encode()
open_vault(data, password)
start = time.process_time()
entries = open_vault(data, password)
print(f"{time.process_time() - start:.6f} {len(entries)}")
