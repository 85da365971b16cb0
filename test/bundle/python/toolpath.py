"""Puts the checkout's tools/ first on sys.path, so that the tests import the tool they test."""

import os
import sys

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools")
sys.path.insert(0, os.path.normpath(TOOLS))
