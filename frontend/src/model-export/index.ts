export { InformationModelExportDialog } from "./InformationModelExportDialog";
export type {
  ExportBridge,
  ExportNamespaceCache,
  InformationModelExportDialogProps,
} from "./InformationModelExportDialog";
