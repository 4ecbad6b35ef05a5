import { describe, expect, it } from "vitest";
import { namespaceMove } from "../shared/namespace-move";
import { moveEventItem, moveWhereQuery } from "./event-item-move";

const ua = "http://opcfoundation.org/UA/";
// Saved against [UA, own, plant]; the server now has [UA, own, other, plant].
const move = namespaceMove([ua, "urn:own", "urn:plant"], [ua, "urn:own", "urn:other", "urn:plant"])!;
const gone = namespaceMove([ua, "urn:own", "urn:plant"], [ua, "urn:own", "urn:other"])!;

describe("moveWhereQuery", () => {
  it.each([
    ["a bare node id", "OFTYPE ns=2;i=5000", "OFTYPE ns=3;i=5000"],
    ["an event field of a moved type", "ns=2;i=5000/2:Level GREATERTHAN 5", "ns=3;i=5000/3:Level GREATERTHAN 5"],
    ["an event field of BaseEventType", "(/2:Tank/2:Level LESSTHAN 1.5e2)", "(/3:Tank/3:Level LESSTHAN 1.5e2)"],
    ["a NodeId literal", 'OFTYPE {"UaType":17,"Value":"ns=2;i=5000"}', 'OFTYPE {"UaType":17,"Value":"ns=3;i=5000"}'],
    ["a QualifiedName array literal", '/Name INLIST [{"UaType":20,"Value":["2:A","B"]}]', '/Name INLIST [{"UaType":20,"Value":["3:A","B"]}]'],
    ["a string that looks like a node id", '/Message EQUALS "ns=2;i=5 /2:Level"', '/Message EQUALS "ns=2;i=5 /2:Level"'],
    ["a JSON literal with nothing to move, keeping its spelling", '/Severity GREATERTHAN { "UaType": 6, "Value": 500 }', '/Severity GREATERTHAN { "UaType": 6, "Value": 500 }'],
    ["namespace 0 only", "/Severity GREATERTHAN 500 AND OFTYPE i=2041", "/Severity GREATERTHAN 500 AND OFTYPE i=2041"],
    ["a field with an index range and escapes", "/2:Values[0:1] EQUALS /2:A&,B", "/3:Values[0:1] EQUALS /3:A&,B"],
    [
      "named sub-expressions",
      "$a OR $b FOR $a := (ISNULL /2:Level), $b := (ns=2;i=5000/2:Level BETWEEN [1, 2])",
      "$a OR $b FOR $a := (ISNULL /3:Level), $b := (ns=3;i=5000/3:Level BETWEEN [1, 2])",
    ],
  ])("moves %s", (_case, query, expected) => {
    expect(moveWhereQuery(query, move)).toEqual({ text: expected });
  });

  it.each([
    ["a node id", "OFTYPE ns=2;i=5000"],
    ["an event field", "/2:Level GREATERTHAN 5"],
    ["a literal", 'OFTYPE {"UaType":17,"Value":"ns=2;i=5000"}'],
  ])("names the namespace gone of %s", (_case, query) => {
    expect(moveWhereQuery(query, gone)).toEqual({ missing: "urn:plant" });
  });
});

describe("moveEventItem", () => {
  const saved = {
    nodeId: "i=2253",
    label: "Plant readings",
    queueSize: 100,
    discardOldest: true,
    fields: ["/Message"],
    selectedFields: [
      {
        text: "ns=2;s=ShiftEventType/2:Reading",
        suffix: "/2:Reading",
        operand: { TypeDefinitionId: "ns=2;s=ShiftEventType", BrowsePath: ["2:Reading"], AttributeId: 13 },
        typeName: "ShiftEventType",
      },
    ],
    eventType: "ns=2;s=ShiftEventType",
    minimumSeverity: 0,
    whereMode: "visual",
    whereClause: "",
    whereModel: {
      id: "b1",
      operator: 10,
      operands: [
        { kind: "expression", node: { id: "b2", operator: 14, operands: [{ kind: "literal", valueJson: '{"UaType":17,"Value":"ns=2;s=ShiftEventType"}' }] } },
        {
          kind: "expression",
          node: {
            id: "b3",
            operator: 3,
            operands: [
              { kind: "field", operandJson: '{"TypeDefinitionId":"ns=2;s=ShiftEventType","BrowsePath":["2:Reading"],"AttributeId":13}' },
              { kind: "literal", valueJson: '{"UaType":11,"Value":100}' },
            ],
          },
        },
      ],
    },
    subscription: 0,
  };

  it("moves the event type, the selected fields and every operand of the visual condition", () => {
    const moved = moveEventItem(saved, move);
    expect(moved).toEqual({
      record: {
        ...saved,
        eventType: "ns=3;s=ShiftEventType",
        selectedFields: [
          {
            text: "ns=3;s=ShiftEventType/3:Reading",
            suffix: "/3:Reading",
            operand: { TypeDefinitionId: "ns=3;s=ShiftEventType", BrowsePath: ["3:Reading"], AttributeId: 13 },
            typeName: "ShiftEventType",
          },
        ],
        whereModel: {
          ...saved.whereModel,
          operands: [
            { kind: "expression", node: { id: "b2", operator: 14, operands: [{ kind: "literal", valueJson: '{"UaType":17,"Value":"ns=3;s=ShiftEventType"}' }] } },
            {
              kind: "expression",
              node: {
                id: "b3",
                operator: 3,
                operands: [
                  { kind: "field", operandJson: '{"TypeDefinitionId":"ns=3;s=ShiftEventType","BrowsePath":["3:Reading"],"AttributeId":13}' },
                  { kind: "literal", valueJson: '{"UaType":11,"Value":100}' },
                ],
              },
            },
          ],
        },
      },
    });
  });

  it("moves a condition kept as query text", () => {
    const query = { ...saved, whereMode: "query", whereModel: null, whereClause: "OFTYPE ns=2;s=ShiftEventType" };
    expect(moveEventItem(query, move)).toEqual({ record: expect.objectContaining({ whereClause: "OFTYPE ns=3;s=ShiftEventType", nodeId: "i=2253" }) });
  });

  it.each([
    ["its event type", { eventType: "ns=2;s=ShiftEventType", selectedFields: [], whereModel: null }],
    ["a selected field", { eventType: "i=2041", whereModel: null }],
    ["its visual condition", { eventType: "i=2041", selectedFields: [] }],
    ["its query", { eventType: "i=2041", selectedFields: [], whereModel: null, whereClause: "/2:Level ISNULL" }],
  ])("names the namespace gone that %s needs", (_case, overrides) => {
    expect(moveEventItem({ ...saved, ...overrides }, gone)).toEqual({ missing: "urn:plant" });
  });
});
