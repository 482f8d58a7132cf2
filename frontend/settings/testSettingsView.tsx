// Renders one settings section inside the view's real data, without the rest of the page.
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { SettingsViewContext } from './settingsView';
import { useSettingsViewData } from './useSettingsViewData';

function SettingsViewProvider({ children }: { children: ReactNode }) {
  const view = useSettingsViewData();
  return <SettingsViewContext.Provider value={view}>{children}</SettingsViewContext.Provider>;
}

export function renderInSettingsView(section: ReactNode) {
  return render(<SettingsViewProvider>{section}</SettingsViewProvider>);
}
