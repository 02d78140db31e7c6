// Descriptions and welcome messages in the chat's text format, with links
// opened outside through openLink.
import { ChatMarkdown } from '../chat/views';
import { openLink } from '../../app/actions';

export function MarkdownText({ text }: { text: string }) {
  return (
    <div className="md-text" dir="auto">
      <ChatMarkdown text={text} onLink={openLink} jumbo={false} />
    </div>
  );
}
