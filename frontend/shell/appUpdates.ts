// The only code that asks the host about updates. Outside the host there is no bridge, so no
// check ever finds an update.
import { currentBridge } from './hostBridge';
import { hostCommand } from './hostContract';
import { asRecord, nullableText } from './records/fields';

/** Which update feed: every setting but "preview" follows the stable one. */
export type UpdateChannel = 'stable' | 'preview';

/** An update the feed offers. */
export interface UpdateInfo {
  version: string;
  /** The release notes as Markdown. */
  body: string | null;
}

function readUpdateInfo(answer: unknown): UpdateInfo | null {
  const record = asRecord(answer);
  if (!record || typeof record.version !== 'string') return null;
  return { version: record.version, body: nullableText(record, 'body') };
}

/** The update the feed offers, or null: also when there is no host or the check fails. */
async function checkForUpdate(channel: UpdateChannel = 'stable'): Promise<UpdateInfo | null> {
  const bridge = currentBridge();
  if (!bridge) return null;
  try {
    return readUpdateInfo(await bridge.invoke(hostCommand.checkForUpdate, { channel }));
  } catch {
    return null;
  }
}

/**
 * Downloads, verifies and starts the installer of the feed's update; rejects with the host's
 * error text. The application is not restarted.
 */
async function installUpdate(channel: UpdateChannel = 'stable'): Promise<void> {
  const bridge = currentBridge();
  if (!bridge) return;
  await bridge.invoke(hostCommand.installUpdate, { channel });
}

export const appUpdates = Object.freeze({ checkForUpdate, installUpdate });
