// The 3-D command center's review panel: a demo run that reaches its review, against the stand-in.
import { describe, expect, test } from 'vitest';
import { until } from './appPages';
import { centerPages, slowCenterTestMs } from './commandCenterPages';
import { e2eSuite } from './suite';

// A short run, so the task waits for its review soon.
const suite = e2eSuite();
const { openCenter, shot, taskWithRun, taskStatus } = centerPages(suite);

describe('the 3-D command center', () => {
  test(
    'a queued review shows "REVIEW PENDING", a refused approval says why, and OPEN opens the review workspace',
    async () => {
      const { page } = await openCenter();
      const taskId = await taskWithRun('Add a farewell');
      await until(async () => (await taskStatus(taskId)) === 'awaiting_review');
      const card = page.getByTestId('review-pending');
      await card.getByText('REVIEW PENDING').waitFor();
      await card.getByText('Add a farewell').waitFor();
      await shot(page, 'review');
      // A refusal is shown on the panel that sent it, as the sidecar words it.
      await page.route('**/api/tasks/*/approve', (route) =>
        route.fulfill({ status: 409, contentType: 'application/json', body: JSON.stringify({ error: 'Resolve all checklist items before approving' }) }),
      );
      await card.getByRole('button', { name: 'APPROVE' }).click();
      await page.getByTestId('hud-quick-actions').getByTestId('hud-action-error').getByText('Resolve all checklist items before approving').waitFor();
      expect(await taskStatus(taskId)).toBe('awaiting_review');
      await card.getByRole('button', { name: 'OPEN' }).click();
      await page.getByTestId('review-workspace').waitFor();
    },
    slowCenterTestMs,
  );
});
