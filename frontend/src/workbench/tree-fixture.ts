// Tree nodes for the workbench's tests, built the way a Browse answer builds them.
import { makeTreeNode, type TreeNode } from "../address-space";
import { unqualifyBrowseName } from "../shared/opcua-text";

export function fixtureNode(nodeId: string, browseName: string, displayName: string, nodeClass: number): TreeNode {
  return makeTreeNode({
    nodeId,
    browseName,
    browsePathElement: unqualifyBrowseName(browseName),
    displayName,
    nodeClass,
    isForward: true,
    isRemote: false,
  });
}
