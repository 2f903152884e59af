#!/usr/bin/env python3
"""A Python host of the engine library with ctypes only: creates Fiscogov.qvdGovUtils through the runtime,
calls members by name (IDispatch) and through the object's function table, and reads the text of a failure.

    python3 qvd_host_example.py

The runtime is libqvdcom.so.1, found by the dynamic loader (LD_LIBRARY_PATH or the system's folders). The class
registry is the runtime's (QVD_COM_REGISTRY, or the per-user and per-machine files); its type-library section
names the interface description beside the library, which gives the interface ids and each member's slot and
parameter types.
"""
import configparser
import ctypes
import json
import os

HRESULT = ctypes.c_int32
DISPID = ctypes.c_int32
OLECHAR = ctypes.c_uint16  # UTF-16 code units: ctypes' c_wchar is 4 bytes on Linux
BSTR = ctypes.POINTER(OLECHAR)

VT_EMPTY, VT_I4, VT_R8, VT_DATE, VT_BSTR, VT_DISPATCH, VT_BOOL = 0, 3, 5, 7, 8, 9, 11
DISPATCH_METHOD = 1
DISP_E_EXCEPTION = -2147352567  # 0x80020009
CLSCTX_INPROC_SERVER = 1


class GUID(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16), ("Data3", ctypes.c_uint16),
                ("Data4", ctypes.c_uint8 * 8)]


class VARIANT(ctypes.Structure):
    class _Value(ctypes.Union):
        _fields_ = [("lVal", ctypes.c_int32), ("dblVal", ctypes.c_double), ("boolVal", ctypes.c_int16),
                    ("bstrVal", BSTR), ("byref", ctypes.c_void_p), ("reserved", ctypes.c_uint64 * 2)]

    _anonymous_ = ("value",)
    _fields_ = [("vt", ctypes.c_uint16), ("wReserved1", ctypes.c_uint16), ("wReserved2", ctypes.c_uint16),
                ("wReserved3", ctypes.c_uint16), ("value", _Value)]


class DISPPARAMS(ctypes.Structure):
    _fields_ = [("rgvarg", ctypes.POINTER(VARIANT)), ("rgdispidNamedArgs", ctypes.POINTER(DISPID)),
                ("cArgs", ctypes.c_uint32), ("cNamedArgs", ctypes.c_uint32)]


class EXCEPINFO(ctypes.Structure):
    _fields_ = [("wCode", ctypes.c_uint16), ("wReserved", ctypes.c_uint16), ("bstrSource", BSTR),
                ("bstrDescription", BSTR), ("bstrHelpFile", BSTR), ("dwHelpContext", ctypes.c_uint32),
                ("pvReserved", ctypes.c_void_p), ("pfnDeferredFillIn", ctypes.c_void_p), ("scode", HRESULT)]


com = ctypes.CDLL("libqvdcom.so.1")
com.SysAllocStringLen.restype = BSTR
com.SysAllocStringLen.argtypes = [ctypes.POINTER(OLECHAR), ctypes.c_uint32]
com.SysFreeString.argtypes = [BSTR]
com.SysStringByteLen.restype = ctypes.c_uint32
com.SysStringByteLen.argtypes = [BSTR]
com.VariantInit.argtypes = [ctypes.POINTER(VARIANT)]
com.VariantClear.argtypes = [ctypes.POINTER(VARIANT)]
com.CLSIDFromProgID.restype = HRESULT
com.CLSIDFromProgID.argtypes = [ctypes.POINTER(OLECHAR), ctypes.POINTER(GUID)]
com.CLSIDFromString.restype = HRESULT
com.CLSIDFromString.argtypes = [ctypes.POINTER(OLECHAR), ctypes.POINTER(GUID)]
com.CoCreateInstance.restype = HRESULT
com.CoCreateInstance.argtypes = [ctypes.POINTER(GUID), ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(GUID),
                                 ctypes.POINTER(ctypes.c_void_p)]
com.GetErrorInfo.restype = HRESULT
com.GetErrorInfo.argtypes = [ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p)]
IID_NULL = GUID.in_dll(com, "IID_NULL")
IID_IDispatch = GUID.in_dll(com, "IID_IDispatch")


def olestr(text):
    """A NUL-terminated UTF-16 buffer (what an OLECHAR* argument wants)."""
    units = text.encode("utf-16-le")
    return ctypes.cast(ctypes.create_string_buffer(units + b"\0\0", len(units) + 2), ctypes.POINTER(OLECHAR))


def new_bstr(text):
    units = text.encode("utf-16-le")
    buffer = ctypes.create_string_buffer(units, len(units))
    return com.SysAllocStringLen(ctypes.cast(buffer, ctypes.POINTER(OLECHAR)), len(units) // 2)


def bstr_text(value):
    if not value:
        return ""
    return ctypes.string_at(value, com.SysStringByteLen(value)).decode("utf-16-le")


def method(obj, slot, restype, *argtypes):
    """The function in slot `slot` of the object's table (the object itself is its first argument)."""
    table = ctypes.cast(obj, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p))).contents
    return ctypes.CFUNCTYPE(restype, ctypes.c_void_p, *argtypes)(table[slot])


# IUnknown and IDispatch slots, fixed by the binary contract.
def release(obj):
    method(obj, 2, ctypes.c_uint32)(obj)


def query_interface(obj, iid):
    result = ctypes.c_void_p()
    hr = method(obj, 0, HRESULT, ctypes.POINTER(GUID), ctypes.POINTER(ctypes.c_void_p))(
        obj, ctypes.byref(iid), ctypes.byref(result))
    return hr, result


def error_info_text():
    """The description of the calling thread's error object, which a failing call leaves behind."""
    info = ctypes.c_void_p()
    if com.GetErrorInfo(0, ctypes.byref(info)) != 0 or not info:
        return "(no error object)"
    text = BSTR()
    method(info, 5, HRESULT, ctypes.POINTER(BSTR))(info, ctypes.byref(text))  # IErrorInfo::GetDescription
    release(info)
    try:
        return bstr_text(text)
    finally:
        com.SysFreeString(text)


def call_by_name(obj, name, *args):
    """IDispatch::GetIDsOfNames, then Invoke as a method; returns (HRESULT, result VARIANT, EXCEPINFO)."""
    names = (ctypes.POINTER(OLECHAR) * 1)(olestr(name))
    dispid = DISPID(-1)
    hr = method(obj, 5, HRESULT, ctypes.POINTER(GUID), ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                ctypes.POINTER(DISPID))(obj, ctypes.byref(IID_NULL), names, 1, 0, ctypes.byref(dispid))
    if hr < 0:
        return hr, None, None
    variants = (VARIANT * len(args))()
    for i, arg in enumerate(reversed(args)):  # DISPPARAMS holds the arguments last to first
        com.VariantInit(ctypes.byref(variants[i]))
        if isinstance(arg, str):
            variants[i].vt, variants[i].bstrVal = VT_BSTR, new_bstr(arg)
        else:
            variants[i].vt, variants[i].lVal = VT_I4, arg
    params = DISPPARAMS(variants, None, len(args), 0)
    result, info, arg_err = VARIANT(), EXCEPINFO(), ctypes.c_uint32(0)
    hr = method(obj, 6, HRESULT, DISPID, ctypes.POINTER(GUID), ctypes.c_uint32, ctypes.c_uint16,
                ctypes.POINTER(DISPPARAMS), ctypes.POINTER(VARIANT), ctypes.POINTER(EXCEPINFO),
                ctypes.POINTER(ctypes.c_uint32))(obj, dispid, ctypes.byref(IID_NULL), 0, DISPATCH_METHOD,
                                                 ctypes.byref(params), ctypes.byref(result), ctypes.byref(info),
                                                 ctypes.byref(arg_err))
    for variant in variants:
        com.VariantClear(ctypes.byref(variant))
    return hr, result, info


def registry_files():
    if os.environ.get("QVD_COM_REGISTRY"):
        return [os.environ["QVD_COM_REGISTRY"]]
    data = os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share")
    return [os.path.join(data, "qvd", "com-registry.ini"), "/etc/qvd/com-registry.ini"]


def interface_description(library):
    """The description the class registry names for a type library."""
    for file_name in registry_files():
        registry = configparser.ConfigParser(interpolation=None)
        registry.read(file_name, encoding="utf-8")
        for section in registry.sections():
            values = registry[section]
            if section.lower().startswith("typelib\\") and values.get("Name") == library and values.get("Description"):
                with open(values["Description"], encoding="utf-8") as description:
                    return json.load(description)
    raise SystemExit(f"no interface description of {library} in the class registry")


# The C types a member's parameters travel as through the function table.
CTYPES = {"BSTR": BSTR, "int32_t": ctypes.c_int32, "VARIANT_BOOL": ctypes.c_int16, "DATE": ctypes.c_double,
          "double": ctypes.c_double}


def table_member(obj, interface, name):
    """A callable for the member `name`, built from its description: arguments in, result out."""
    member = next(m for m in interface["members"] if m["name"] == name)
    argtypes = [CTYPES[p["type"]] for p in member["params"]]
    result_type = CTYPES[member["result"]["type"]]
    function = method(obj, member["slot"], HRESULT, *argtypes, ctypes.POINTER(result_type))

    def call(*args):
        converted = [new_bstr(a) if isinstance(a, str) else a for a in args]
        result = result_type()
        hr = function(obj, *converted, ctypes.byref(result))
        for value in converted:
            if isinstance(value, BSTR):
                com.SysFreeString(value)
        if result_type is BSTR:
            text = bstr_text(result)
            com.SysFreeString(result)
            return hr, text
        return hr, result.value

    return call


def main():
    clsid = GUID()
    hr = com.CLSIDFromProgID(olestr("Fiscogov.qvdGovUtils"), ctypes.byref(clsid))
    utils = ctypes.c_void_p()
    if hr >= 0:
        hr = com.CoCreateInstance(ctypes.byref(clsid), None, CLSCTX_INPROC_SERVER, ctypes.byref(IID_IDispatch),
                                  ctypes.byref(utils))
    if hr < 0:
        raise SystemExit(f"creation failed (0x{hr & 0xFFFFFFFF:08X}): {error_info_text()}")

    hr, result, _ = call_by_name(utils, "Czro", "7", 3)
    print("Czro by name:", bstr_text(result.bstrVal) if hr >= 0 and result.vt == VT_BSTR else "")
    com.VariantClear(ctypes.byref(result))
    hr, _, info = call_by_name(utils, "XsdDateTimeToDateTime", "2024-99-99T99:99:99")
    print(f"XsdDateTimeToDateTime by name failed (0x{hr & 0xFFFFFFFF:08X}):",
          bstr_text(info.bstrDescription) if hr == DISP_E_EXCEPTION else "")
    for text in (info.bstrDescription, info.bstrSource, info.bstrHelpFile):
        com.SysFreeString(text)

    description = interface_description("Fiscogov")
    interface = next(i for i in description["interfaces"] if i["name"] == "IqvdGovUtils")
    iid = GUID()
    com.CLSIDFromString(olestr(interface["iid"]), ctypes.byref(iid))
    hr, table = query_interface(utils, iid)
    if hr < 0:
        raise SystemExit("IqvdGovUtils is not available")
    hr, text = table_member(table, interface, "Czro")("7", 3)
    print("Czro through the function table:", text if hr >= 0 else "")
    hr, _ = table_member(table, interface, "XsdDateTimeToDateTime")("2024-99-99T99:99:99")
    print(f"XsdDateTimeToDateTime through the function table failed (0x{hr & 0xFFFFFFFF:08X}):", error_info_text())
    release(table)
    release(utils)


if __name__ == "__main__":
    main()
