import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './global.css';
import { installAgentActivityReporters, installStoreGlobals } from './agentActivity';
import { LearningWindowRoot } from './LearningWindowRoot';
import { MainPage } from './MainPage';
import { installConsoleHooks, isLearningWindow } from './pageBoot';

installAgentActivityReporters(window);
installStoreGlobals(window);
installConsoleHooks(window);
const learningWindow = isLearningWindow(window.location.search);

const container = document.getElementById('root');
if (!container) throw new Error('index.html has no #root element');

createRoot(container).render(<StrictMode>{learningWindow ? <LearningWindowRoot /> : <MainPage />}</StrictMode>);
