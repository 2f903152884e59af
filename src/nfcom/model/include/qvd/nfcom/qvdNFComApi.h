// qvd NFCom: the one mark of what the SDK library (libFiscopack.so.1) exports. The component and the model
// are compiled with hidden visibility; the classes and functions that docs/sdk.md documents carry
// QVD_NFCOM_API, and nothing else leaves the library. Inside the static libraries the mark changes nothing.
#pragma once

#define QVD_NFCOM_API __attribute__((visibility("default")))
