import './keyboard/firstKeyHandlers';
import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { loadHighlighter } from './ui/syntaxHighlighter';
import './fonts';
import { installAgentActivityReporters, installStoreGlobals } from './agentActivity';
import { App } from './App';
import { I18nProvider, preloadInitialTables } from './i18n';
import { LearningWindowRoot } from './LearningWindowRoot';
import { installConsoleHooks, isLearningWindow, startPage } from './pageBoot';

installAgentActivityReporters(window);
installStoreGlobals(window);
startPage(window, () => {
  // In the background: code blocks are highlighted once it has arrived.
  void loadHighlighter();
  installConsoleHooks(window);
  const learningWindow = isLearningWindow(window.location.search);

  const container = document.getElementById('root');
  if (!container) throw new Error('index.html has no #root element');

  // The translation provider draws nothing until its tables are in, so the page is drawn once they
  // are, at once rather than in a later task, which whatever else arrived meanwhile would precede.
  const root = createRoot(container);
  void preloadInitialTables().then(() =>
    flushSync(() =>
      root.render(
        <StrictMode>
          <I18nProvider>{learningWindow ? <LearningWindowRoot /> : <App />}</I18nProvider>
        </StrictMode>,
      ),
    ),
  );
});
