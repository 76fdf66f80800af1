// Host stand-in of the device's IPC client library (filled in with the indication client).
