"""Reads the version information and the application manifest of an exe.

  resources.py show EXE          one fact a line, for the Wine suite to compare
  resources.py unmanifest EXE OUT
                                 a copy whose manifest resource has another
                                 type number, so that the loader finds none

Run with Debian's /usr/bin/python3 (python3-pefile).
"""
import sys
import xml.etree.ElementTree as ET

import pefile

RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def quad(high, low):
    return "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)


def manifest_entries(pe):
    """(type entry, name entry, language entry) of each RT_MANIFEST resource."""
    found = []
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id != RT_MANIFEST:
            continue
        for name_entry in type_entry.directory.entries:
            for language_entry in name_entry.directory.entries:
                found.append((type_entry, name_entry, language_entry))
    return found


def show(path):
    pe = pefile.PE(path)
    facts = []
    fixed = pe.VS_FIXEDFILEINFO[0]
    facts.append("fixed FileVersion " + quad(fixed.FileVersionMS, fixed.FileVersionLS))
    facts.append("fixed ProductVersion " + quad(fixed.ProductVersionMS, fixed.ProductVersionLS))
    facts.append("fixed FileType %d FileOS 0x%05x" % (fixed.FileType, fixed.FileOS))
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                for key, value in sorted(table.entries.items()):
                    facts.append("string %s %s=%s" % (table.LangID.decode(), key.decode(),
                                                       value.decode()))
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                for key, value in var.entry.items():
                    facts.append("var %s=%s" % (key.decode(), value))

    entries = manifest_entries(pe)
    for type_entry, name_entry, language_entry in entries:
        data = language_entry.data.struct
        facts.append("manifest resource id %d language %d" % (name_entry.id, language_entry.id))
        text = pe.get_data(data.OffsetToData, data.Size)
        root = ET.fromstring(text)
        facts.append("manifest root %s manifestVersion=%s" % (root.tag, root.get("manifestVersion")))
        level = root.find(ASM_V3 + "trustInfo/" + ASM_V3 + "security/" + ASM_V3 +
                          "requestedPrivileges/" + ASM_V3 + "requestedExecutionLevel")
        if level is not None:
            facts.append("manifest requestedExecutionLevel level=%s uiAccess=%s"
                         % (level.get("level"), level.get("uiAccess")))
        for identity in root.findall(ASM_V1 + "dependency/" + ASM_V1 + "dependentAssembly/" +
                                     ASM_V1 + "assemblyIdentity"):
            facts.append("manifest dependency " + " ".join(
                "%s=%s" % (key, identity.get(key)) for key in
                ("type", "name", "version", "processorArchitecture", "publicKeyToken", "language")))
        for system in root.findall(COMPAT + "compatibility/" + COMPAT + "application/" +
                                   COMPAT + "supportedOS"):
            facts.append("manifest supportedOS " + system.get("Id"))
        settings = ASM_V3 + "application/" + ASM_V3 + "windowsSettings/"
        for tag in (WS_2005 + "dpiAware", WS_2016 + "dpiAwareness"):
            for element in root.findall(settings + tag):
                facts.append("manifest %s %s" % (tag.split("}")[1], element.text.strip()))
    print("\n".join(facts))


def unmanifest(path, out):
    pe = pefile.PE(path)
    entries = manifest_entries(pe)
    if not entries:
        sys.exit("%s has no manifest resource" % path)
    for type_entry, _, _ in entries:
        # A type number that no loader looks for; everything else stays.
        type_entry.struct.Name = 0x7FF0
    pe.write(out)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "show":
        show(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "unmanifest":
        unmanifest(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
