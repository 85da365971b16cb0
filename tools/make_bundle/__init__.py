"""Makes a macOS application bundle around the tarnwick launcher, or checks one.

    import make_bundle                      # with tools/ on sys.path
    path = make_bundle.create_bundle(dest="build/hello", name="Hello",
                                     main_jar="hello-app.jar", jars=["hello.jar"],
                                     runtime="build/hello/runtime", identifier="com.example.hello")
    report = make_bundle.check_bundle(path)  # report.findings, report.status, report.lines()
    make_bundle.make_zip(path)              # NAME.zip beside it, as --zip makes it
    make_bundle.sign_bundle(path, "Developer ID Application: ...", notarize="notary")  # on a Mac
    make_bundle.main(["--check", path])     # the command line, as tools/make-bundle runs it

create_bundle raises Refusal for bad input and Failure when a file operation fails; either way
nothing is left behind.
"""

from .check import Report, check_bundle
from .cli import guarded, main
from .distzip import make_zip
from .files import Failure, Refusal
from .make import create_bundle
from .plan import LIBRARY_PLACES, Options, Plan, plan_bundle
from .signing import sign_bundle

__all__ = ["create_bundle", "check_bundle", "make_zip", "sign_bundle", "main", "guarded", "Report",
           "Refusal", "Failure", "Options", "Plan", "plan_bundle", "LIBRARY_PLACES"]
