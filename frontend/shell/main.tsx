import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './fonts';
import { installAgentActivityReporters, installStoreGlobals } from './agentActivity';
import { I18nProvider } from './i18n';
import { LearningWindowRoot } from './LearningWindowRoot';
import { MainPage } from './MainPage';
import { installConsoleHooks, isLearningWindow } from './pageBoot';

installAgentActivityReporters(window);
installStoreGlobals(window);
installConsoleHooks(window);
const learningWindow = isLearningWindow(window.location.search);

const container = document.getElementById('root');
if (!container) throw new Error('index.html has no #root element');

createRoot(container).render(
  <StrictMode>
    <I18nProvider>{learningWindow ? <LearningWindowRoot /> : <MainPage />}</I18nProvider>
  </StrictMode>,
);
