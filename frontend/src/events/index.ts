// The events feature: event monitored items, their history and the detached history window's
// transfer. Other features and the workbench use it through this module only.
export * from "./events";
export { eventFieldValue, formatEventValue } from "./event-values";
export { EventFieldBrowser } from "./event-field-browser";
export { EventsPane, EventItemDialog } from "./EventsPane";
export type { EventsPaneProps } from "./EventsPane";
export { EventHistoryPane } from "./EventHistoryPane";
export type { EventHistoryPaneProps } from "./EventHistoryPane";
export {
  attachEventHistoryPublisher,
  HistoryAssembler,
  initialDetachedHistory,
  mergeHistory,
  splitAtCodePoints,
  type DetachedHistory,
  type HistoryPublisher,
} from "./event-history-workspace";
