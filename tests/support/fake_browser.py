#!/usr/bin/python3
# Stands in for the user's browser in the OAuth2 tests: opens the sign-in URL (trusting the test CA given
# as first argument) and follows the provider's redirect to the loopback listener.
import ssl
import sys
import urllib.request

ctx = ssl.create_default_context(cafile=sys.argv[1])
opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=ctx))
try:
    opener.open(sys.argv[2], timeout=20).read()
except Exception as e:  # the listener may answer with an error status: that is part of some tests
    sys.stderr.write("fake_browser: %s\n" % e)
