// What the shell offers the modules that are loaded on demand.
export { create } from 'zustand';
export { apiFetch, type ApiRequestOptions } from './apiFetch';
export { apiJson, type ApiJsonResult } from './apiJson';
export { pathSegment } from './apiPath';
export { type LocaleTable, supportedLocales, useI18n } from './i18n';
export { getAppVersion, getUpdateChannel, setAppVersion } from './appVersion';
export { openExternalUrl } from './openExternalUrl';
export { postWithImages, type ImagePost } from './postWithImages';
export * from './records/pipelineRecords';
export * from './records/serverRecords';
export { objectFromJson, parseJsonText, textListFromJson } from './records/jsonText';
export { adapterColor, adapterDisplayName, modKeyLabel, titleCase } from './displayHelpers';
export { theme } from './theme';
export { trackEvent } from './trackEvent';
