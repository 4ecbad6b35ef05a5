// The node-class icon of trees and lists.
import { memo } from "react";
import { createSvgIcon } from "@mui/material/utils";
import AccountTreeOutlined from "@mui/icons-material/AccountTreeOutlined";
import CategoryOutlined from "@mui/icons-material/CategoryOutlined";
import FolderOutlined from "@mui/icons-material/FolderOutlined";
import HelpOutlineOutlined from "@mui/icons-material/HelpOutlineOutlined";
import LabelOutlined from "@mui/icons-material/LabelOutlined";
import LinkOutlined from "@mui/icons-material/LinkOutlined";
import PlayCircleOutlined from "@mui/icons-material/PlayCircleOutlined";
import { folderTypeId, nodeClassName } from "./namespace-colors";

// The icon set has no cube in this version; an isometric cube outline in the same style.
export const DeployedCodeOutlined = createSvgIcon(
  <path d="M12 2 3 7v10l9 5 9-5V7zm0 2.3L18.7 8 12 11.7 5.3 8zM5 9.7l6 3.3v6.7l-6-3.3zm8 3.3 6-3.3v6.6l-6 3.4z" />,
  "DeployedCodeOutlined",
);

const glyphsByNodeClass: Readonly<Record<number, typeof LabelOutlined>> = {
  1: DeployedCodeOutlined,
  8: DeployedCodeOutlined,
  2: LabelOutlined,
  16: LabelOutlined,
  4: PlayCircleOutlined,
  32: LinkOutlined,
  64: CategoryOutlined,
  128: AccountTreeOutlined,
};

const typeNodeClasses = new Set([8, 16]);

export interface NodeClassIconProps {
  node: { readonly nodeClass: number; readonly typeDefinitionId?: string };
}

/**
 * The node-class icon of trees and lists; decorative, the row carries the node's name. A row
 * drawn again for its own change (selected, opened) keeps its node, and its icon is not drawn
 * again.
 */
export const NodeClassIcon = memo(function NodeClassIcon({ node }: NodeClassIconProps) {
  const folder = node.typeDefinitionId === folderTypeId;
  const Glyph = glyphsByNodeClass[node.nodeClass] ?? HelpOutlineOutlined;
  return (
    <span
      className="xq-tree-icon"
      data-class={node.nodeClass}
      title={folder ? "Folder" : nodeClassName(node.nodeClass)}
      aria-hidden="true"
    >
      {folder ? (
        <FolderOutlined className="xq-folder-icon" />
      ) : (
        <>
          <Glyph className="xq-node-glyph" />
          {typeNodeClasses.has(node.nodeClass) && <span className="xq-node-type-badge">T</span>}
        </>
      )}
    </span>
  );
});
