import { describe, expect, it } from "vitest";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { parseValueJson } from "../bridge/value-json-transport";
import { nodeSelectionServices } from "./node-services";

describe("writeTypedAttribute", () => {
  it("sends a value with the exact digits it was read with, so a 64-bit integer is written unchanged", async () => {
    const sent: BridgeOperation[] = [];
    const services = nodeSelectionServices({
      async sendOperations(operations: readonly BridgeOperation[]): Promise<OperationResult[]> {
        sent.push(...operations);
        return operations.map(() => ({ serviceResult: 0, result: null }) as unknown as OperationResult);
      },
    });
    const value = parseValueJson('{"UaType":8,"Value":9007199254740993}');
    await services.writeTypedAttribute("ns=1;s=Counter", { dataTypeId: "i=8" }, value, undefined, 13);
    expect(sent).toHaveLength(1);
    expect((sent[0] as unknown as { valueJson: string }).valueJson).toBe('{"UaType":8,"Value":9007199254740993}');
  });
});
