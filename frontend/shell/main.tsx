import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './global.css';
import { StartScreen } from './StartScreen';

const container = document.getElementById('root');
if (!container) throw new Error('index.html has no #root element');

createRoot(container).render(
  <StrictMode>
    <StartScreen />
  </StrictMode>,
);
