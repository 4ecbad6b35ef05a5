#!/usr/bin/env python3
"""Prepares the published DI and PA-DIM NodeSet2 files for open62541 1.4's nodeset compiler.

  prepare_nodesets.py di-types  <Di.NodeSet2.xml> <out.bsd> <out.csv>
      The DI binary type dictionary (embedded in the NodeSet2 file) and a NodeIds CSV of its
      data types and their binary encodings, the input of generate_datatypes.py.
  prepare_nodesets.py blacklist <NodeSet2.xml> <out.txt> <NodeId>...
      The given nodes and everything below them (by ParentNodeId), one node id a line.
  prepare_nodesets.py strip-values <out.xml> <NodeSet2.xml> <required NodeSet2.xml>...
      A copy without the values 1.4 cannot load: values of enumeration-typed variables, array
      values of ValueRank -2 variables and <Matrix> values. Everything else stays byte for byte.
"""
import base64
import re
import sys
import xml.etree.ElementTree as ET

UA = "http://opcfoundation.org/UA/2011/03/UANodeSet.xsd"
NS = {"u": UA}
NS0 = "http://opcfoundation.org/UA/"


def aliases(root):
    element = root.find("u:Aliases", NS)
    return {a.get("Alias"): a.text.strip() for a in element} if element is not None else {}


def namespace_uris(root):
    element = root.find("u:NamespaceUris", NS)
    return [NS0] + ([u.text.strip() for u in element] if element is not None else [])


def references(node, alias_map):
    element = node.find("u:References", NS)
    for ref in element if element is not None else []:
        kind = ref.get("ReferenceType")
        yield alias_map.get(kind, kind), ref.get("IsForward", "true") != "false", ref.text.strip()


def numeric(node_id):
    return node_id.split("i=")[-1]


def di_types(source, bsd_out, csv_out):
    root = ET.parse(source).getroot()
    alias_map = aliases(root)
    schema = None
    data_types = {}
    for node in root:
        if node.get("SymbolicName", "").endswith("_BinarySchema"):
            value = node.find("u:Value", NS)
            schema = base64.b64decode(list(value)[0].text)
        if node.tag == "{%s}UADataType" % UA:
            data_types[node.get("NodeId")] = node.get("BrowseName").split(":", 1)[-1]
    if schema is None:
        sys.exit("no binary schema in " + source)
    rows = ["%s,%s,DataType" % (name, numeric(node_id)) for node_id, name in data_types.items()]
    for node in root:
        if node.tag != "{%s}UAObject" % UA or node.get("BrowseName") != "Default Binary":
            continue
        for kind, forward, target in references(node, alias_map):
            if kind in ("HasEncoding", "i=38") and not forward and target in data_types:
                rows.append("%s_Encoding_DefaultBinary,%s,Object" % (data_types[target], numeric(node.get("NodeId"))))
    with open(bsd_out, "wb") as out:
        out.write(schema)
    with open(csv_out, "w") as out:
        out.write("\n".join(rows) + "\n")


def blacklist(source, out_path, roots):
    root = ET.parse(source).getroot()
    dropped = set(roots)
    grew = True
    while grew:
        grew = False
        for node in root:
            if node.get("ParentNodeId") in dropped and node.get("NodeId") not in dropped:
                dropped.add(node.get("NodeId"))
                grew = True
    with open(out_path, "w") as out:
        out.write("\n".join(sorted(dropped)) + "\n")


def strip_values(out_path, target, required):
    def global_id(node_id, uris):
        if node_id.startswith("ns="):
            index, rest = node_id[3:].split(";", 1)
            return uris[int(index)], rest
        return NS0, node_id

    supertype = {}
    for path in required + [target]:
        root = ET.parse(path).getroot()
        uris, alias_map = namespace_uris(root), aliases(root)
        for node in root:
            if node.tag != "{%s}UADataType" % UA:
                continue
            for kind, forward, other in references(node, alias_map):
                if kind in ("HasSubtype", "i=45") and not forward:
                    supertype[global_id(node.get("NodeId"), uris)] = global_id(alias_map.get(other, other), uris)

    def is_enumeration(data_type):
        for _ in range(64):
            if data_type not in supertype:
                return False
            data_type = supertype[data_type]
            if data_type == (NS0, "i=29"):
                return True
        return False

    root = ET.parse(target).getroot()
    uris, alias_map = namespace_uris(root), aliases(root)
    strip = set()
    for node in root:
        value = node.find("u:Value", NS)
        if value is None:
            continue
        data_type = node.get("DataType", "i=24")
        text = ET.tostring(value, encoding="unicode")
        if ("Matrix" in text or is_enumeration(global_id(alias_map.get(data_type, data_type), uris))
                or (node.get("ValueRank") == "-2" and "ListOf" in text)):
            strip.add(node.get("NodeId"))

    with open(target, encoding="utf-8") as source:
        content = source.read()

    def edit(match):
        if match.group(2) not in strip:
            return match.group(0)
        return re.sub(r"<Value>.*?</Value>\s*", "", match.group(0), flags=re.S)

    content = re.sub(r'<(UAVariable|UAVariableType)\s+NodeId="([^"]+)".*?</\1>', edit, content, flags=re.S)
    with open(out_path, "w", encoding="utf-8") as out:
        out.write(content)


def main(argv):
    if len(argv) >= 5 and argv[1] == "di-types":
        di_types(argv[2], argv[3], argv[4])
    elif len(argv) >= 5 and argv[1] == "blacklist":
        blacklist(argv[2], argv[3], argv[4:])
    elif len(argv) >= 4 and argv[1] == "strip-values":
        strip_values(argv[2], argv[3], argv[4:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
