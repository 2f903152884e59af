#!/usr/bin/env python3
"""A Python host of the control library with ctypes only (the example host's helpers): creates
Fiscora.qvdFiscora through the runtime, configures it by name, signs the authority's sample and sends it to
the local authority, and prints the answer's status.

    fiscora_host.py WORKDIR SAMPLE SCHEMAS SERVERS CERTIFICATE PASSWORD
"""
import ctypes
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "python"))
import qvd_host_example as host  # noqa: E402

DISPATCH_PROPERTYPUT = 4
DISPID_PROPERTYPUT = -3


def put(obj, name, value):
    """IDispatch::Invoke as a property put: the value is the one named argument DISPID_PROPERTYPUT."""
    names = (ctypes.POINTER(host.OLECHAR) * 1)(host.olestr(name))
    dispid = host.DISPID(-1)
    hr = host.method(obj, 5, host.HRESULT, ctypes.POINTER(host.GUID), ctypes.c_void_p, ctypes.c_uint32,
                     ctypes.c_uint32, ctypes.POINTER(host.DISPID))(obj, ctypes.byref(host.IID_NULL), names, 1, 0,
                                                                   ctypes.byref(dispid))
    if hr < 0:
        raise SystemExit(f"{name}: unknown member")
    variant = host.VARIANT()
    host.com.VariantInit(ctypes.byref(variant))
    if isinstance(value, bool):
        variant.vt, variant.boolVal = host.VT_BOOL, -1 if value else 0
    elif isinstance(value, str):
        variant.vt, variant.bstrVal = host.VT_BSTR, host.new_bstr(value)
    else:
        variant.vt, variant.lVal = host.VT_I4, value
    named = host.DISPID(DISPID_PROPERTYPUT)
    params = host.DISPPARAMS(ctypes.pointer(variant), ctypes.pointer(named), 1, 1)
    info, arg_err = host.EXCEPINFO(), ctypes.c_uint32(0)
    hr = host.method(obj, 6, host.HRESULT, host.DISPID, ctypes.POINTER(host.GUID), ctypes.c_uint32, ctypes.c_uint16,
                     ctypes.POINTER(host.DISPPARAMS), ctypes.c_void_p, ctypes.POINTER(host.EXCEPINFO),
                     ctypes.POINTER(ctypes.c_uint32))(obj, dispid, ctypes.byref(host.IID_NULL), 0,
                                                      DISPATCH_PROPERTYPUT, ctypes.byref(params), None,
                                                      ctypes.byref(info), ctypes.byref(arg_err))
    host.com.VariantClear(ctypes.byref(variant))
    if hr < 0:
        raise SystemExit(f"{name} = {value!r} failed: {host.bstr_text(info.bstrDescription)}")


def call_text(obj, name, *args):
    hr, result, info = host.call_by_name(obj, name, *args)
    if hr < 0:
        raise SystemExit(f"{name} failed: {host.bstr_text(info.bstrDescription) if info else hr}")
    text = host.bstr_text(result.bstrVal)
    host.com.VariantClear(ctypes.byref(result))
    return text


def main():
    work, sample, schemas, servers, certificate, password = sys.argv[1:7]
    clsid = host.GUID()
    hr = host.com.CLSIDFromProgID(host.olestr("Fiscora.qvdFiscora"), ctypes.byref(clsid))
    control = ctypes.c_void_p()
    if hr >= 0:
        hr = host.com.CoCreateInstance(ctypes.byref(clsid), None, host.CLSCTX_INPROC_SERVER,
                                       ctypes.byref(host.IID_IDispatch), ctypes.byref(control))
    if hr < 0:
        raise SystemExit(f"creation failed (0x{hr & 0xFFFFFFFF:08X}): {host.error_info_text()}")
    settings = [("DiagnosticMode", False), ("AtualizarArquivoServidores", False), ("UF", "PR"),
                ("CNPJ", "11222333000181"), ("Ambiente", 2), ("TipoCertificado", 2),
                ("CaminhoCertificado", certificate), ("SenhaCertificado", password),
                ("ArquivoServidoresHom", servers), ("ArquivoServidoresProd", servers),
                ("DiretorioEsquemas", schemas)]
    for folder in ("DiretorioLog", "DiretorioLogErro", "DiretorioTemporario", "DiretorioXmlDestinatario"):
        settings.append((folder, os.path.join(work, folder) + "/"))
    for name, value in settings:
        put(control, name, value)
    with open(sample, encoding="utf-8") as file:
        document = file.read()
    inf = document[document.index("<infNFCom"):document.index("</infNFCom>") + len("</infNFCom>")]
    answer = call_text(control, "EnviarNFCom", call_text(control, "AssinarNFCom", inf))
    status = answer[answer.index("<cStat>") + 7:answer.index("</cStat>")] if "<cStat>" in answer else answer
    print("EnviarNFCom:", status)
    host.release(control)


if __name__ == "__main__":
    main()
