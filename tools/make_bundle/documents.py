"""Documents and URL schemes the application opens: what Info.plist must declare for macOS to
send it a double-clicked file or a clicked link, and the check of those declarations.

A file association file gives one type of document, one `key=value` a line (`;` or `#` starts a
comment):
    identifier=com.example.hello.note      the type's identifier, reverse-DNS
    extensions=note,notes                   file name extensions, without dots
    mime-type=application/x-hello-note      optional
    description=Hello Note                  what the Finder calls such a file
    icon=note.icns                          optional: an .icns, or a square PNG (see --icon)
    role=Editor                             Editor (default), Viewer, Shell or None
    owned=true                              true (default): the application's own type, exported;
                                            false: another application's, imported
    conforms-to=public.data                 optional, comma-separated; default public.data
An identifier the system declares (public.*, com.apple.*) is only named, never declared again."""

import os
import re

from . import keyfile, plan as planning
from .files import Refusal

KEYS = ("identifier", "extensions", "mime-type", "description", "icon", "role", "owned",
        "conforms-to")
ROLES = ("Editor", "Viewer", "Shell", "None")
SYSTEM_PREFIXES = ("public.", "com.apple.")
SCHEME_RE = r"[A-Za-z][A-Za-z0-9+.-]*"
IDENTIFIER_RE = r"[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+"
EXTENSIONS = "public.filename-extension"
MIME_TYPES = "public.mime-type"


def read_file(path):
    """{key: value} of a file association file; a line that is no known key=value is refused."""
    where = "--file-association %s" % path
    values = {}
    for key, given in keyfile.read(where, path, KEYS).items():
        what = planning.bad_character(given[0], allowed="")
        if what:
            raise Refusal("%s: %s: %s cannot stand in Info.plist" % (where, key, what))
        values[key] = given[0]
    for key in ("identifier", "extensions", "description"):
        if key not in values:
            raise Refusal("%s: no %s= line" % (where, key))
    if values.get("role", "Editor") not in ROLES:
        raise Refusal("%s: role=%s: one of %s" % (where, values["role"], ", ".join(ROLES)))
    if values.get("owned", "true") not in ("true", "false"):
        raise Refusal("%s: owned=%s: true or false" % (where, values["owned"]))
    return values


def words(text):
    return [w.strip() for w in text.split(",") if w.strip()]


def plan(o, info, app_name):
    """Writes the declarations of Options o into info; returns the icons to write, as
    (path in the bundle, source, bytes or None)."""
    extra = []
    document_types, exported, imported = [], [], []
    for path in o.file_associations:
        v = read_file(path)
        where = "--file-association %s" % path
        document = {"CFBundleTypeName": v["description"],
                    "CFBundleTypeRole": v.get("role", "Editor"),
                    "LSItemContentTypes": [v["identifier"]]}
        owned = v.get("owned", "true") == "true"
        document["LSHandlerRank"] = "Owner" if owned else "Default"
        declaration = {"UTTypeIdentifier": v["identifier"],
                       "UTTypeDescription": v["description"],
                       "UTTypeConformsTo": words(v.get("conforms-to", "public.data")),
                       "UTTypeTagSpecification": {EXTENSIONS: words(v["extensions"])}}
        if "mime-type" in v:
            declaration["UTTypeTagSpecification"][MIME_TYPES] = [v["mime-type"]]
        if "icon" in v:
            stem = v["identifier"].rpartition(".")[2] or app_name
            try:
                src, rel, data = planning.plan_icon(v["icon"], stem)
            except Refusal as e:
                raise Refusal("%s: %s" % (where, str(e).replace("--icon", "icon=", 1)))
            extra.append(("Contents/Resources/" + rel, src, data))
            document["CFBundleTypeIconFile"] = declaration["UTTypeIconFile"] = rel
        document_types.append(document)
        if not v["identifier"].startswith(SYSTEM_PREFIXES):
            (exported if owned else imported).append(declaration)
    for key, value in (("CFBundleDocumentTypes", document_types),
                       ("UTExportedTypeDeclarations", exported),
                       ("UTImportedTypeDeclarations", imported)):
        if value:
            info[key] = value
    seen = set()
    for scheme in o.url_schemes:
        if not re.fullmatch(SCHEME_RE, scheme):
            raise Refusal("--url-scheme %s: a URL scheme is a letter, then letters, digits, '+', "
                          "'-' or '.'" % scheme)
        if scheme.lower() in seen:
            raise Refusal("--url-scheme %s: given twice" % scheme)
        seen.add(scheme.lower())
    if o.url_schemes:
        info["CFBundleURLTypes"] = [{"CFBundleURLName": info["CFBundleIdentifier"],
                                     "CFBundleURLSchemes": list(o.url_schemes)}]
    return tuple(extra)


def problems(info, icon_exists):
    """What is wrong with the document and URL declarations of info, one text each;
    icon_exists(name) tells whether Contents/Resources holds the icon named."""
    out = []

    def entries(key):
        value = info.get(key, [])
        if not isinstance(value, list) or not all(isinstance(e, dict) for e in value):
            out.append("%s is not an array of dictionaries" % key)
            return []
        return value

    def identifier(where, value):
        if not isinstance(value, str) or not re.fullmatch(IDENTIFIER_RE, value):
            out.append("%s %s is not a reverse-DNS identifier (such as com.example.type)"
                       % (where, planning.described(value)))

    def icon(where, value):
        if value is None:
            return
        if not planning.plain_name(value) or not (icon_exists(value) or
                                                  icon_exists(value + ".icns")):
            out.append("%s %s: no such icon in Contents/Resources"
                       % (where, planning.described(value)))

    for i, d in enumerate(entries("CFBundleDocumentTypes")):
        where = "CFBundleDocumentTypes[%d]" % i
        types = d.get("LSItemContentTypes")
        if not isinstance(types, list) or not types:
            out.append("%s has no LSItemContentTypes" % where)
        else:
            for t in types:
                identifier(where + " LSItemContentTypes", t)
        icon(where + " CFBundleTypeIconFile", d.get("CFBundleTypeIconFile"))
    declared = {}
    for key in ("UTExportedTypeDeclarations", "UTImportedTypeDeclarations"):
        for i, d in enumerate(entries(key)):
            where = "%s[%d]" % (key, i)
            ident = d.get("UTTypeIdentifier")
            identifier(where + " UTTypeIdentifier", ident)
            if isinstance(ident, str):
                if ident in declared:
                    out.append("%s declares %s again (also %s)" % (where, ident, declared[ident]))
                declared.setdefault(ident, where)
            if not isinstance(d.get("UTTypeConformsTo"), list) or not d["UTTypeConformsTo"]:
                out.append("%s has no UTTypeConformsTo" % where)
            tags = d.get("UTTypeTagSpecification")
            if not isinstance(tags, dict):
                out.append("%s has no UTTypeTagSpecification" % where)
                tags = {}
            extensions = tags.get(EXTENSIONS, [])
            for ext in extensions if isinstance(extensions, list) else [extensions]:
                if not isinstance(ext, str) or ext == "" or "." in ext or "/" in ext:
                    out.append("%s extension %s: a file name extension without dots"
                               % (where, planning.described(ext)))
            icon(where + " UTTypeIconFile", d.get("UTTypeIconFile"))
    seen = {}
    for i, d in enumerate(entries("CFBundleURLTypes")):
        where = "CFBundleURLTypes[%d]" % i
        schemes = d.get("CFBundleURLSchemes")
        if not isinstance(schemes, list) or not schemes:
            out.append("%s has no CFBundleURLSchemes" % where)
            continue
        for s in schemes:
            if not isinstance(s, str) or not re.fullmatch(SCHEME_RE, s):
                out.append("%s scheme %s: a URL scheme is a letter, then letters, digits, "
                           "'+', '-' or '.'" % (where, planning.described(s)))
            elif s.lower() in seen:
                out.append("%s scheme %s is declared twice (also %s)" % (where, s, seen[s.lower()]))
            else:
                seen[s.lower()] = where
    return ["Contents/Info.plist: " + text for text in out]


def refuse_problems(info, planned_resources):
    """make-bundle refuses what the check finds wrong; planned_resources: the names to be
    written to Contents/Resources."""
    found = problems(info, lambda name: name in planned_resources)
    if found:
        raise Refusal(found[0].replace("Contents/Info.plist: ", "Info.plist: ", 1))


def check(checker, info):
    resources = os.path.join(checker.contents, "Resources")
    for text in problems(info, lambda name: os.path.isfile(os.path.join(resources, name))):
        checker.fatal(text)
